#include "foundation/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <vector>

#include "platform/paths.h"

namespace {

constexpr char kMagic[4] = {'V', 'I', 'P', 'C'};
constexpr int kHeaderSize = 12;
constexpr quint32 kKindBinary = 0;
constexpr quint32 kKindText = 1;
constexpr quint32 kMaxPayload = 64u * 1024 * 1024;
constexpr int kAckTimeoutMs = 2000;

// The listeners of this thread: a sender serves them while it waits (see ipc_pump_listeners).
thread_local std::vector<TznIPC*> t_listeners;

QByteArray encode_frame(quint32 kind, const QByteArray& payload) {
  QByteArray f(kHeaderSize, '\0');
  memcpy(f.data(), kMagic, 4);
  qToLittleEndian<quint32>(kind, f.data() + 4);
  qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), f.data() + 8);
  return f + payload;
}

QByteArray encode_text(const QString& text) {
  // The code units and one byte of the terminating zero: 2 * n + 1 bytes.
  QByteArray b(static_cast<qsizetype>(text.size()) * 2 + 1, '\0');
  memcpy(b.data(), text.utf16(), static_cast<size_t>(text.size()) * 2);
  return b;
}

QString decode_text(const QByteArray& b) {
  const qsizetype units = b.isEmpty() ? 0 : (b.size() - 1) / 2;
  return QString(reinterpret_cast<const QChar*>(b.constData()), units);
}

bool write_all_blocking(int fd, const char* buf, size_t n, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const qint64 left = timeout_ms - t.elapsed();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

bool fill_address(const QString& path, sockaddr_un& addr) {
  const QByteArray p = QFile::encodeName(path);
  if (p.size() >= static_cast<qsizetype>(sizeof(addr.sun_path))) return false;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  return true;
}

bool peer_ok(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return ipc_peer_allowed(cred.uid, ::geteuid());
}

// The next registration number of a channel, taken under the channel's lock file.
quint64 next_sequence(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir + QStringLiteral("seq"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  quint64 next = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    char buf[32] = {};
    const ssize_t r = ::pread(fd, buf, sizeof(buf) - 1, 0);
    next = (r > 0 ? QByteArray(buf, static_cast<int>(r)).trimmed().toULongLong() : 0) + 1;
    const QByteArray out = QByteArray::number(next) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, out.constData(), static_cast<size_t>(out.size()), 0) < 0) next = 0;
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return next;
}

}  // namespace

bool ipc_peer_allowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid || peer_uid == 0; }

// A connection being read: its bytes so far and when the last of them came.
struct TznIPC::Incoming {
  int fd = -1;
  QByteArray data;
  QElapsedTimer idle;
  QSocketNotifier* notifier = nullptr;

  // The notifier may be the one whose signal is running: it goes once that has returned.
  void stop_watching() {
    if (!notifier) return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
  }
};

// Waits up to timeout_ms for extra_fd (may be -1) while serving the listeners of this thread:
// their listening sockets and the connections they are reading.
void ipc_pump_listeners(int extra_fd, short extra_events, int timeout_ms, short* extra_revents) {
  std::vector<pollfd> fds;
  struct Owner {
    QPointer<TznIPC> listener;
    bool listening;  // the listening socket, else one of its connections
  };
  std::vector<Owner> owners;
  if (extra_fd >= 0) fds.push_back({extra_fd, extra_events, 0});
  for (TznIPC* l : t_listeners) {
    if (l->m_fd >= 0) {
      fds.push_back({l->m_fd, POLLIN, 0});
      owners.push_back({l, true});
    }
    for (const auto& in : l->m_incoming) {
      fds.push_back({in->fd, POLLIN, 0});
      owners.push_back({l, false});
    }
    if (!l->m_incoming.empty()) timeout_ms = std::min(timeout_ms, TznIPC::kIdleLimitMs);
  }
  if (extra_revents) *extra_revents = 0;
  const int n = ::poll(fds.data(), fds.size(), timeout_ms);
  const size_t first = extra_fd >= 0 ? 1 : 0;
  if (n > 0 && extra_fd >= 0 && extra_revents) *extra_revents = fds[0].revents;
  for (size_t i = first; n > 0 && i < fds.size(); ++i) {
    TznIPC* l = owners[i - first].listener.data();
    if (!l || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // Handlers run meanwhile may have closed what was polled: each is looked up again.
    if (owners[i - first].listening) l->accept_pending();
    else l->read_incoming(fds[i].fd);
  }
  for (const Owner& o : owners)
    if (o.listener) o.listener->expire_incoming();
}

QString TznIPC::channel_dir(const QString& name) {
  QString safe = QString::fromLatin1(QUrl::toPercentEncoding(name, " "));
  if (safe.isEmpty() || safe.startsWith(QLatin1Char('.'))) safe.prepend(QLatin1Char('%'));
  // Every level must be a real folder of this user that nobody else can enter: a folder
  // another user owns, or a link to one, could let them swap or plant sockets.
  const QString runtime = plat::runtime_dir();
  const QString base = runtime + QStringLiteral("ipc/");
  const QString dir = base + safe + QLatin1Char('/');
  if (!plat::ensure_private_dir(runtime) || !plat::ensure_private_dir(base) || !plat::ensure_private_dir(dir))
    return {};
  return dir;
}

TznIPC::TznIPC(QObject* owner) : QObject(owner) {
  t_listeners.push_back(this);
  set_ipc_name(QStringLiteral("ssSimpleIPC_IPCName"));
}

TznIPC::~TznIPC() {
  close_listener();
  std::erase(t_listeners, this);
}

void TznIPC::set_ipc_name(const QString& name) {
  if (name == m_name && listening()) return;
  close_listener();
  m_name = name;
  if (!listen_on(name)) qWarning("DataCopyIPC object create failed");
}

bool TznIPC::listen_on(const QString& name) {
  const QString dir = channel_dir(name);
  if (dir.isEmpty()) return false;
  const quint64 seq = next_sequence(dir);
  if (seq == 0) return false;
  const QString path = dir + QStringLiteral("%1.sock").arg(seq, 12, 10, QLatin1Char('0'));
  // The socket is bound under a name senders do not look at and gets its own name only once
  // it listens: a sender that met it bound but not yet listening would remove it as stale.
  const QString setup_path = path + QStringLiteral(".new");
  sockaddr_un addr{};
  sockaddr_un setup_addr{};
  if (!fill_address(path, addr) || !fill_address(setup_path, setup_addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ::unlink(setup_addr.sun_path);  // a leftover of a crashed process with the same number
  if (::bind(fd, reinterpret_cast<sockaddr*>(&setup_addr), sizeof(setup_addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::chmod(setup_addr.sun_path, 0600) != 0 || ::rename(setup_addr.sun_path, addr.sun_path) != 0) {
    ::unlink(setup_addr.sun_path);
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_path = path;
  // Without an event loop (a sender before the application object exists) the listener is
  // served only while this object's thread waits in a send.
  if (QAbstractEventDispatcher::instance()) {
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { accept_pending(); });
  }
  return true;
}

void TznIPC::close_listener() {
  while (!m_incoming.empty()) drop_incoming(m_incoming.front()->fd);
  delete m_notifier;
  m_notifier = nullptr;
  if (m_fd >= 0) {
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
  }
  m_fd = -1;
  m_path.clear();
}

void TznIPC::accept_pending() {
  QPointer<TznIPC> self(this);
  while (self && m_fd >= 0) {
    const int cfd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!peer_ok(cfd)) {
      ::close(cfd);
      continue;
    }
    // Connections that never finish must not pile up: the oldest gives way.
    if (static_cast<int>(m_incoming.size()) >= kMaxIncoming) drop_incoming(m_incoming.front()->fd);
    auto in = std::make_unique<Incoming>();
    in->fd = cfd;
    in->idle.start();
    if (QAbstractEventDispatcher::instance()) {
      in->notifier = new QSocketNotifier(cfd, QSocketNotifier::Read, this);
      connect(in->notifier, &QSocketNotifier::activated, this, [this, cfd] { read_incoming(cfd); });
    }
    m_incoming.push_back(std::move(in));
    if (QAbstractEventDispatcher::instance()) {
      if (!m_expiry) {
        m_expiry = new QTimer(this);
        m_expiry->setInterval(kIdleLimitMs / 4);
        connect(m_expiry, &QTimer::timeout, this, [this] { expire_incoming(); });
      }
      if (!m_expiry->isActive()) m_expiry->start();
    }
    read_incoming(cfd);  // a sender writes right after connecting: often it is all there
  }
}

void TznIPC::drop_incoming(int fd) {
  const auto it = std::find_if(m_incoming.begin(), m_incoming.end(), [fd](const auto& in) { return in->fd == fd; });
  if (it == m_incoming.end()) return;
  std::unique_ptr<Incoming> in = std::move(*it);
  m_incoming.erase(it);
  in->stop_watching();
  ::close(in->fd);
  if (m_incoming.empty() && m_expiry) m_expiry->stop();
}

void TznIPC::expire_incoming() {
  std::vector<int> stale;
  for (const auto& in : m_incoming)
    if (in->idle.hasExpired(kIdleLimitMs)) stale.push_back(in->fd);
  for (int fd : stale) drop_incoming(fd);
}

void TznIPC::read_incoming(int fd) {
  const auto it = std::find_if(m_incoming.begin(), m_incoming.end(), [fd](const auto& in) { return in->fd == fd; });
  if (it == m_incoming.end()) return;
  Incoming* in = it->get();
  // Only what the one message of this connection needs is read; nothing ever waits.
  for (;;) {
    qsizetype want = kHeaderSize - in->data.size();
    if (want <= 0) {
      if (memcmp(in->data.constData(), kMagic, 4) != 0) return drop_incoming(fd);  // a stranger
      const quint32 size = qFromLittleEndian<quint32>(in->data.constData() + 8);
      if (size > kMaxPayload) return drop_incoming(fd);
      want = kHeaderSize + static_cast<qsizetype>(size) - in->data.size();
      if (want <= 0) break;
    }
    char buf[65536];
    const ssize_t r = ::read(fd, buf, static_cast<size_t>(std::min<qsizetype>(want, sizeof buf)));
    if (r > 0) {
      in->data.append(buf, r);
      in->idle.restart();
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
    return drop_incoming(fd);  // closed before its message was whole (a probe), or failed
  }
  // The message is whole: the connection leaves the list before the handler runs, which may
  // serve other connections or destroy this object.
  const QByteArray message = std::move(in->data);
  in->stop_watching();
  m_incoming.erase(it);
  if (m_incoming.empty() && m_expiry) m_expiry->stop();
  const quint32 kind = qFromLittleEndian<quint32>(message.constData() + 4);
  dispatch(kind, message.mid(kHeaderSize));  // nothing of this object is used below
  const char ack = 1;
  write_all_blocking(fd, &ack, 1, kAckTimeoutMs);
  ::close(fd);
}

void TznIPC::dispatch(quint32 kind, const QByteArray& payload) {
  if (kind == kKindBinary) {
    if (on_bin_msg_received) on_bin_msg_received(this, payload);
  } else if (kind == kKindText) {
    const QString text = decode_text(payload);
    if (text.startsWith(QLatin1String(kInternalPrefix))) {
      m_last_recv = text.mid(static_cast<qsizetype>(strlen(kInternalPrefix)));
    } else if (on_text_msg_received) {
      on_text_msg_received(this, text);
    }
  } else if (kind > 100) {
    if (on_get_text_msg) {
      QString answer;
      on_get_text_msg(this, static_cast<int>(kind), answer);
      send_text_message(QLatin1String(kInternalPrefix) + answer);
    }
  }
}

QStringList TznIPC::listener_paths() {
  const QString dir = channel_dir(m_name);
  if (dir.isEmpty()) return {};
  QStringList names = QDir(dir).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files, QDir::Name);
  QStringList paths;
  for (const QString& n : std::as_const(names)) paths.append(dir + n);
  return paths;  // zero-padded numbers: name order is registration order
}

int TznIPC::send_text_message(const QString& text) { return send_raw(kKindText, encode_text(text), false); }

int TznIPC::send_bin_message(const QByteArray& data) { return send_raw(kKindBinary, data, true); }

QString TznIPC::get_text_message(int id) {
  if (id <= 100) return {};
  send_raw(static_cast<quint32>(id), {}, false);
  const QString answer = m_last_recv;
  m_last_recv.clear();
  return answer;
}

bool TznIPC::other_client_exists() {
  const QStringList paths = listener_paths();
  for (const QString& path : paths) {
    if (path == m_path) continue;
    sockaddr_un addr{};
    if (!fill_address(path, addr)) continue;
    // Non-blocking: a listener whose queue is full would hold a blocking connect for ever;
    // it is there all the same.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    const int err = errno;
    ::close(fd);
    if (ok || err == EAGAIN) return true;
    if (err == ECONNREFUSED) ::unlink(addr.sun_path);
  }
  return false;
}

int TznIPC::send_raw(quint32 kind, const QByteArray& payload, bool only_after_self) {
  const QByteArray frame = encode_frame(kind, payload);
  const QString own = m_path;
  const QStringList paths = listener_paths();
  QPointer<TznIPC> self(this);
  int delivered = 0;
  for (const QString& path : paths) {
    if (path == own) continue;
    if (only_after_self && !own.isEmpty() && path < own) continue;
    if (send_one(path, frame)) ++delivered;
    if (!self) break;  // a handler served meanwhile destroyed this object
  }
  return delivered;
}

bool TznIPC::send_one(const QString& path, const QByteArray& frame) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  const int timeout = m_timeout_ms;
  QElapsedTimer t;
  t.start();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Connect; a full backlog (EAGAIN) is retried while serving our own listeners.
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) ::unlink(addr.sun_path);  // no listener any more: a stale socket
    if ((errno != EAGAIN && errno != EINPROGRESS) || t.elapsed() >= timeout) {
      ::close(fd);
      return false;
    }
    ipc_pump_listeners(-1, 0, 10, nullptr);
  }
  if (!peer_ok(fd)) {
    ::close(fd);
    return false;
  }
  // Write the frame and wait for the acknowledgement, serving the listeners of this thread
  // meanwhile (a receiver in this thread, or one that answers a request to us).
  QPointer<TznIPC> self(this);
  qsizetype written = 0;
  bool acked = false;
  while (t.elapsed() < timeout) {
    if (written < frame.size()) {
      const ssize_t w = ::send(fd, frame.constData() + written, static_cast<size_t>(frame.size() - written),
                               MSG_NOSIGNAL);
      if (w > 0) written += w;
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    }
    const short events = written < frame.size() ? short(POLLIN | POLLOUT) : short(POLLIN);
    short revents = 0;
    ipc_pump_listeners(fd, events, static_cast<int>(qMax<qint64>(1, timeout - t.elapsed())), &revents);
    if (revents & POLLIN) {
      char ack = 0;
      const ssize_t r = ::read(fd, &ack, 1);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      acked = r == 1 && ack == 1;
      break;
    }
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) break;
  }
  ::close(fd);
  return acked;
}
