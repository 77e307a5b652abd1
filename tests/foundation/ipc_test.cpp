#include <gtest/gtest.h>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <atomic>
#include <future>
#include <vector>
#include <memory>
#include <thread>

#include "common/test_support.h"
#include "foundation/ipc.h"

namespace {

const QString kChannel = QStringLiteral("TESTCHANNEL");

std::unique_ptr<TznIPC> listener(QStringList* log, const QString& tag) {
  auto ipc = std::make_unique<TznIPC>();
  ipc->set_ipc_name(kChannel);
  ipc->on_text_msg_received = [log, tag](TznIPC*, const QString& text) { log->append(tag + QLatin1Char(':') + text); };
  return ipc;
}

int connect_to(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(path);
  memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket bound at path (listening when backlog > 0); -1 on failure.
int bind_socket(const QString& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(path);
  memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || (backlog > 0 && ::listen(fd, backlog) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

QByteArray frame(quint32 kind, const QByteArray& payload) {
  QByteArray f("VIPC", 4);
  f.resize(12);
  qToLittleEndian<quint32>(kind, f.data() + 4);
  qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), f.data() + 8);
  return f + payload;
}

// Writes one raw frame to a listener of this process and returns the acknowledgement byte
// (-1 when the connection was closed without one).
int raw_send(const TznIPC& to, const QByteArray& f) {
  const int fd = connect_to(to.socket_path());
  if (fd < 0) return -1;
  EXPECT_EQ(::write(fd, f.constData(), static_cast<size_t>(f.size())), f.size());
  char ack = 0;
  ssize_t r = 0;
  // The listener is served by this thread's event loop.
  testsupport::wait_until([&] {
    r = ::recv(fd, &ack, 1, MSG_DONTWAIT);
    return r >= 0;
  });
  ::close(fd);
  return r == 1 ? ack : -1;
}

TEST(Ipc, ListenersReceiveInRegistrationOrderButNotTheSender) {
  QStringList log;
  auto first = listener(&log, QStringLiteral("first"));
  auto second = listener(&log, QStringLiteral("second"));
  auto sender = listener(&log, QStringLiteral("sender"));
  ASSERT_TRUE(first->listening() && second->listening() && sender->listening());
  EXPECT_LT(first->socket_path(), second->socket_path());
  EXPECT_EQ(sender->send_text_message(QStringLiteral("hello")), 2);
  EXPECT_EQ(log, (QStringList{"first:hello", "second:hello"}));
  EXPECT_TRUE(sender->other_client_exists());

  // A binary block goes only to listeners registered after the sender.
  QList<QByteArray> blocks;
  first->on_bin_msg_received = [&](TznIPC*, const QByteArray& b) { blocks << "first:" + b; };
  sender->on_bin_msg_received = [&](TznIPC*, const QByteArray& b) { blocks << "sender:" + b; };
  EXPECT_EQ(second->send_bin_message(QByteArray("\0\1\2", 3)), 1);
  EXPECT_EQ(blocks, QList<QByteArray>{QByteArray("sender:\0\1\2", 10)});

  // Moving to another channel leaves this one.
  second->set_ipc_name(QStringLiteral("OTHER"));
  log.clear();
  EXPECT_EQ(sender->send_text_message(QStringLiteral("again")), 1);
  EXPECT_EQ(log, QStringList{QStringLiteral("first:again")});
}

// Connections of this user that send nothing, or their message a byte at a time, cost the
// receiving thread (the main window's) nothing: it goes on serving everyone else at once.
TEST(Ipc, SilentOrSlowSendersDoNotHoldUpTheReceiver) {
  QStringList log;
  auto receiver = listener(&log, QStringLiteral("main"));
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(receiver->socket_path()));
  const int half = connect_to(receiver->socket_path());
  ASSERT_EQ(::write(half, "VIPC\1", 5), 5);  // half a header, then nothing
  const int slow = connect_to(receiver->socket_path());
  const QByteArray slow_frame = frame(1, QByteArray("s\0\0", 3));
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_LT(t.elapsed(), 500);

  // Meanwhile another process's send is handled at once, and so is the slow one's message.
  auto sent = std::async(std::launch::async, [] {
    TznIPC sender;
    sender.set_ipc_name(kChannel);
    return sender.send_text_message(QStringLiteral("open"));
  });
  qsizetype slow_written = 0;
  char ack = 0;
  t.restart();
  EXPECT_TRUE(testsupport::wait_until([&] {
    if (slow_written < slow_frame.size() && ::write(slow, slow_frame.constData() + slow_written, 1) == 1) ++slow_written;
    return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready && ::recv(slow, &ack, 1, MSG_DONTWAIT) == 1;
  }, 3000));
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(sent.get(), 1);
  EXPECT_EQ(ack, 1);
  log.sort();
  EXPECT_EQ(log, (QStringList{"main:open", "main:s"}));

  // The silent ones are closed after the idle limit, and none is left open.
  for (int fd : silent) {
    char c = 0;
    EXPECT_TRUE(testsupport::wait_until([&] { return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0; }, TznIPC::kIdleLimitMs * 3));
    ::close(fd);
  }
  EXPECT_TRUE(testsupport::wait_until([&] { return receiver->incoming_count() == 0; }, TznIPC::kIdleLimitMs * 2));
  ::close(half);
  ::close(slow);
}

TEST(Ipc, TextWireFormIncludesOneTerminatorByte) {
  QStringList log;
  auto l = listener(&log, QStringLiteral("l"));
  // An empty text travels as one byte and arrives as an empty text.
  EXPECT_EQ(raw_send(*l, frame(1, QByteArray(1, '\0'))), 1);
  // "hé" is two code units: 2 * 2 + 1 bytes.
  const QString text = QStringLiteral("h\u00e9");
  QByteArray units(reinterpret_cast<const char*>(text.utf16()), 4);
  EXPECT_EQ(raw_send(*l, frame(1, units + '\0')), 1);
  // Kinds 2 to 100 are acknowledged and ignored; a bad header is closed without answer.
  EXPECT_EQ(raw_send(*l, frame(7, "ignored")), 1);
  EXPECT_EQ(raw_send(*l, QByteArray("XXXXXXXXXXXX")), -1);
  EXPECT_EQ(log, (QStringList{QStringLiteral("l:"), QStringLiteral("l:h\u00e9")}));

  // The same through the class.
  auto sender = listener(&log, QStringLiteral("s"));
  log.clear();
  EXPECT_EQ(sender->send_text_message(QString()), 1);
  EXPECT_EQ(log, QStringList{QStringLiteral("l:")});
}

TEST(Ipc, InternalAnswerIsKeptAsLastAnswerAndRequestsAreAnswered) {
  QStringList log;
  auto a = listener(&log, QStringLiteral("a"));
  auto b = listener(&log, QStringLiteral("b"));
  // "IPCINTERNALMSG:" and one more character: no text event, that character is the last answer.
  EXPECT_EQ(b->send_text_message(QStringLiteral("IPCINTERNALMSG:x")), 1);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(a->get_text_message(101), QStringLiteral("x"));  // b has no request handler
  EXPECT_EQ(a->get_text_message(101), QString());           // cleared by the read

  // A request is answered while the requester waits in its own send.
  int asked = 0;
  b->on_get_text_msg = [&](TznIPC*, int id, QString& answer) {
    asked = id;
    answer = QStringLiteral("answer-%1").arg(id);
  };
  EXPECT_EQ(a->get_text_message(150), QStringLiteral("answer-150"));
  EXPECT_EQ(asked, 150);
  EXPECT_EQ(a->get_text_message(100), QString());  // not a request number
  EXPECT_EQ(asked, 150);
}

TEST(Ipc, NoListenersStaleSocketsAndTimeLimit) {
  auto sender = std::make_unique<TznIPC>();
  sender->set_ipc_name(kChannel);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(sender->send_text_message(QStringLiteral("nobody")), 0);
  EXPECT_FALSE(sender->other_client_exists());
  EXPECT_LT(t.elapsed(), 500);

  // A socket left by a process that died is removed by the next send.
  const QString dir = TznIPC::channel_dir(kChannel);
  const QString stale = dir + QStringLiteral("000000000000.sock");
  const int sfd = bind_socket(stale, 0);
  ASSERT_GE(sfd, 0);
  ::close(sfd);
  ASSERT_TRUE(QFileInfo::exists(stale));
  EXPECT_EQ(sender->send_text_message(QStringLiteral("x")), 0);
  EXPECT_FALSE(QFileInfo::exists(stale));

  // A listener that never answers: the send gives up after its time limit.
  const QString hung = dir + QStringLiteral("999999999999.sock");
  const int hfd = bind_socket(hung, 4);
  ASSERT_GE(hfd, 0);
  sender->set_send_timeout_ms(200);
  t.restart();
  EXPECT_EQ(sender->send_text_message(QStringLiteral("hello?")), 0);
  EXPECT_GE(t.elapsed(), 190);
  EXPECT_LT(t.elapsed(), 2000);
  // Its queue full, it still counts as another client, and asking does not hang.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(hung);
    memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) break;
  }
  auto exists = std::async(std::launch::async, [&] { return sender->other_client_exists(); });
  ASSERT_EQ(exists.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(exists.get());
  for (int fd : queued) ::close(fd);
  ::close(hfd);
  EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
}

// A sender that finds a socket refusing connections removes it as stale; a listener that is
// still setting up must never be taken for one.
TEST(Ipc, ListenerBeingSetUpIsNotRemovedAsStale) {
  std::atomic<bool> stop{false};
  std::thread prober([&stop] {
    TznIPC probe;
    probe.set_ipc_name(kChannel);
    while (!stop) probe.other_client_exists();
  });
  int lost = 0;
  for (int i = 0; i < 1500 && lost == 0; ++i) {
    TznIPC l;
    l.set_ipc_name(kChannel);
    if (!QFileInfo::exists(l.socket_path())) ++lost;
  }
  stop = true;
  prober.join();
  EXPECT_EQ(lost, 0);
}

// A channel folder that is not this user's own is not used: nobody else may plant or swap
// sockets in it.
TEST(Ipc, ForeignChannelFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const QString base = TznIPC::channel_dir(kChannel) + QStringLiteral("../");
  const QString planted = QDir::cleanPath(base) + QStringLiteral("/PLANTED");
  ASSERT_TRUE(QDir().mkpath(planted));
  ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
  ::chmod(QFile::encodeName(planted).constData(), 0777);
  EXPECT_TRUE(TznIPC::channel_dir(QStringLiteral("PLANTED")).isEmpty());
  TznIPC l;
  l.set_ipc_name(QStringLiteral("PLANTED"));
  EXPECT_FALSE(l.listening());
  EXPECT_EQ(l.send_text_message(QStringLiteral("quit")), 0);
  EXPECT_TRUE(QDir(planted).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

TEST(Ipc, PeerCredentialCheck) {
  EXPECT_TRUE(ipc_peer_allowed(1000, 1000));
  EXPECT_TRUE(ipc_peer_allowed(0, 1000));  // root: an elevated control program may ask to quit
  EXPECT_FALSE(ipc_peer_allowed(1001, 1000));
  EXPECT_FALSE(ipc_peer_allowed(1000, 0));
}

// A process of another user that reaches the socket is refused without being read.
TEST(Ipc, OtherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QStringList log;
  auto l = listener(&log, QStringLiteral("l"));
  // Open the way to the socket so that the other user gets as far as the credential check.
  QString p = l->socket_path();
  ::chmod(QFile::encodeName(p).constData(), 0666);
  // Only the folders of this test: the system's own (/tmp above all) are never touched.
  const QString root = testsupport::test_root();
  for (QString d = QFileInfo(p).absolutePath(); d.startsWith(root); d = QFileInfo(d).absolutePath())
    ::chmod(QFile::encodeName(d).constData(), 0711);
  const QByteArray f = frame(1, QByteArray("q\0u\0i\0t\0\0", 9));
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The listener may hang up before the frame is written: that is a refusal too.
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = connect_to(p);
    if (fd < 0) ::_exit(4);
    if (::write(fd, f.constData(), static_cast<size_t>(f.size())) != f.size()) ::_exit(1);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(testsupport::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // connected, but closed without an answer
  EXPECT_TRUE(log.isEmpty());
}

}  // namespace
