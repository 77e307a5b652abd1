// Messages between running processes of this user over a named channel.
//
// Every TznIPC object is a listener on its channel: an AF_UNIX stream socket in the private
// (0700) folder plat::runtime_dir() + "ipc/<channel>/", named after a sequence number taken under
// a lock file, so that the listeners' registration order is the order of their file names.
// A send goes to every other listener of the channel in that order and is synchronous: for each
// receiver it returns when the receiver's handler has finished and the receiver acknowledged,
// or when the time limit has passed. Sockets whose listener has gone are removed by the sender.
// While a sender waits it serves incoming messages of the listeners of its own thread, so a
// request can be answered while the requester waits and listeners of one thread can talk.
//
// Wire form of one message (one connection per message): the 4 bytes "VIPC", the kind and the
// payload size as 32-bit little-endian numbers, then the payload. The receiver answers with one
// byte 1 after its handler has returned.
//   kind 1       text: the UTF-16 code units (host order) and one zero byte of the terminator;
//                size = 2 * (number of code units) + 1. A text that begins with
//                "IPCINTERNALMSG:" is the answer to a request: the rest is kept as last answer.
//   kind 0       binary block.
//   kind > 100   request number kind, no payload: the receiver asks its request handler for an
//                answer and sends "IPCINTERNALMSG:" + answer as text to every other listener.
//   2 to 100     ignored (still acknowledged).
// A receiver serves only peers of its own user or root (SO_PEERCRED); others are closed unread.
// It never waits for a sender: each connection is read as its bytes arrive, into a buffer of its
// own, and handled once its message is whole; one that stays silent for kIdleLimitMs is closed,
// and the oldest is closed when more than kMaxIncoming are open.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

// Whether a peer with uid peer_uid may talk to a listener running as own_uid.
bool ipc_peer_allowed(uid_t peer_uid, uid_t own_uid);

class TznIPC : public QObject {
 public:
  using TextHandler = std::function<void(TznIPC* sender, const QString& text)>;
  using BinHandler = std::function<void(TznIPC* sender, const QByteArray& data)>;
  using RequestHandler = std::function<void(TznIPC* sender, int request_id, QString& answer)>;

  static constexpr int kDefaultSendTimeoutMs = 10000;
  static constexpr int kIdleLimitMs = 2000;
  static constexpr int kMaxIncoming = 64;
  static constexpr const char* kInternalPrefix = "IPCINTERNALMSG:";

  explicit TznIPC(QObject* owner = nullptr);  // listens on "ssSimpleIPC_IPCName"
  ~TznIPC() override;

  QString ipc_name() const { return m_name; }
  // Moves the listener to the channel of that name (nothing when the name is the same).
  void set_ipc_name(const QString& name);

  // False when the listening socket could not be created (the object can still send).
  bool listening() const { return m_fd >= 0; }
  QString socket_path() const { return m_path; }

  // Sends to every other listener of the channel in registration order. Returns the number of
  // receivers that acknowledged.
  int send_text_message(const QString& text);
  // Sends to the listeners registered after this one.
  int send_bin_message(const QByteArray& data);
  // Sends request id (> 100) to every other listener and returns the last answer received
  // (cleared by this call). An id of 100 or less sends nothing and returns the empty text.
  QString get_text_message(int id);
  bool other_client_exists();

  // The limit a send waits for each receiver.
  void set_send_timeout_ms(int ms) { m_timeout_ms = ms; }

  TextHandler on_text_msg_received;
  BinHandler on_bin_msg_received;
  RequestHandler on_get_text_msg;

  // The folder of a channel's listener sockets.
  static QString channel_dir(const QString& name);
  // Connections accepted whose message is not whole yet.
  int incoming_count() const { return static_cast<int>(m_incoming.size()); }

 private:
  bool listen_on(const QString& name);
  void close_listener();
  struct Incoming;
  void accept_pending();
  void read_incoming(int fd);
  void drop_incoming(int fd);
  void expire_incoming();
  void dispatch(quint32 kind, const QByteArray& payload);
  int send_raw(quint32 kind, const QByteArray& payload, bool only_after_self);
  bool send_one(const QString& path, const QByteArray& frame);
  QStringList listener_paths();

  friend void ipc_pump_listeners(int extra_fd, short extra_events, int timeout_ms, short* extra_revents);

  QString m_name;
  QString m_path;
  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
  std::vector<std::unique_ptr<Incoming>> m_incoming;
  QTimer* m_expiry = nullptr;
  QString m_last_recv;
  int m_timeout_ms = kDefaultSendTimeoutMs;
};
