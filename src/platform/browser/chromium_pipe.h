// Chromium started with its DevTools protocol on a pipe: it reads commands on its fd 3 and
// writes answers and events on its fd 4, each message a JSON text ended by a NUL byte.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <stddef.h>
#include <sys/types.h>

#include "platform/browser/process_message.h"

class QSocketNotifier;

namespace plat {

// Writes all of n bytes to a blocking descriptor; false when it fails.
bool write_all_fd(int fd, const char* p, size_t n);

class TznChromiumPipe : public QObject {
  Q_OBJECT
 public:
  explicit TznChromiumPipe(QObject* parent = nullptr);
  ~TznChromiumPipe() override;

  // Starts program (in a process group of its own, ended with this process) with this
  // process's environment, in which env ("NAME=value" entries) replaces or adds variables;
  // false with the reason in error when it cannot be started.
  bool start(const QString& program, const QStringList& args, QString* error, const QStringList& env = {});
  bool running() const { return m_pid > 0; }

  // Queues one message (the NUL is added here) and writes what the pipe takes without
  // blocking; the rest follows as the browser reads. False when the pipe is gone.
  bool write_message(const QByteArray& json);
  // Bytes queued that the browser has not read yet.
  qsizetype queued_bytes() const { return m_out.size() - m_out_pos; }

  // Asks the browser to close (as far as the pipe takes the request at once), waits at most
  // grace_ms, then ends its process group: also a browser that no longer reads ends.
  void stop(int grace_ms);

  // The most bytes queued for a browser that does not read before it counts as hung.
  static constexpr qsizetype kMaxQueuedBytes = 256 * 1024 * 1024;
  // How much of a message too large to take is handed on (its start, with the command id).
  static constexpr qsizetype kTooLargeHeadBytes = 64;

  // The longest message taken from the browser (one frame unless set); a longer one is skipped
  // as it arrives and reported by message_too_large.
  void set_max_message_bytes(qsizetype max) { m_max_message = max; }

 Q_SIGNALS:
  void message_received(const QByteArray& json);
  void ended();  // the browser closed its end of the pipe
  void stopped_reading();  // more than kMaxQueuedBytes wait for the browser to read them
  void message_too_large(const QByteArray& head);  // the first kTooLargeHeadBytes of it

 private:
  void on_readable();
  bool flush();
  void close_commands();

  pid_t m_pid = -1;
  int m_cmd_fd = -1;
  int m_resp_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
  QSocketNotifier* m_write_notifier = nullptr;
  QByteArray m_buffer;
  qsizetype m_max_message = kMaxFrameBytes;
  bool m_discarding = false;
  QByteArray m_out;
  qsizetype m_out_pos = 0;
};

}  // namespace plat
