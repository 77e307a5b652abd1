// Named process messages between the main program and the browser child process, and their
// framing on the child's standard streams.
//
// Frame: a 32-bit big-endian payload length, then the payload: a 32-bit big-endian count of
// texts followed by that many texts, each a 32-bit big-endian byte length and UTF-8 bytes.
// The first text names the browser the message is about (empty for the channel's own
// messages), the second is the message name, the rest are its arguments.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace plat {

struct TznProcessMessage {
  QString browser;
  QString name;
  QStringList args;
};

// Names of the channel's own messages (the page queries use their own names).
inline constexpr const char* kMsgDevTools = "cdp";            // args: one DevTools JSON message
inline constexpr const char* kMsgReady = "ready";             // child to main: args: engine product
inline constexpr const char* kMsgEngineError = "engine_error";  // child to main: args: reason

// Largest frame accepted: page snapshots travel inside DevTools messages.
inline constexpr qint64 kMaxFrameBytes = 512LL * 1024 * 1024;

QByteArray encode_process_message(const TznProcessMessage& msg);

// Collects bytes of a stream and hands out whole messages. A malformed or oversized frame
// puts the reader into the failed state, in which it hands out nothing more.
class TznProcessMessageReader {
 public:
  void feed(const QByteArray& bytes);
  std::optional<TznProcessMessage> next();
  bool failed() const { return m_failed; }

 private:
  QByteArray m_buffer;
  qsizetype m_pos = 0;
  bool m_failed = false;
};

}  // namespace plat
