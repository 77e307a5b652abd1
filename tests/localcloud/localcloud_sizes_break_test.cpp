// Requests of hostile shapes and sizes against the real service, and the program's scheduler
// on the answers it gets: what one request may cost the service, which status a request that
// did not arrive in time gets, and a text the service refuses without a 4xx status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/api_caller.h"
#include "cloud/api_scheduler.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using testsupport::HttpsAnswer;
using testsupport::HttpsCall;
using testsupport::LocalCloudProcess;
using testsupport::wait_until;

using testsupport::json_of;


int read_all_lines(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
}

int port_of(const LocalCloudProcess& s) { return QUrl(s.base()).port(); }

HttpsAnswer post_raw(const LocalCloudProcess& s, const QString& act, const QString& token, const QByteArray& body,
                     const QByteArray& type, const QList<QByteArray>& headers = {}) {
  HttpsCall call;
  call.method = QStringLiteral("POST");
  call.url = s.base() + QStringLiteral("/cloud/api/v1/") + act;
  call.ca_file = s.ca_file();
  call.token = token;
  call.raw_body = body;
  call.content_type = type;
  call.headers = headers;
  return https_call(call);
}

// The bytes of a gzip member of `raw` (the program's own packing, less its Base64).
QByteArray gzipped(const QByteArray& raw) {
  return QByteArray::fromBase64(TznAPICaller::gzip_string(QString::fromLatin1(raw)).toLatin1());
}

// One TLS connection to the service that sends what the test says, when it says.
class RawTls {
 public:
  explicit RawTls(int port) {
    ::signal(SIGPIPE, SIG_IGN);  // the service may close before all was sent: a failed send, not the end of the tests
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
  }
  ~RawTls() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ssl_ != nullptr; }
  bool send(const QByteArray& bytes) { return SSL_write(ssl_, bytes.constData(), static_cast<int>(bytes.size())) > 0; }
  // Everything until the service closes (or 15 s of silence).
  QByteArray answer() {
    QByteArray all;
    char buf[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, n);
    }
    return all;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

int status_of(const QByteArray& answer) { return answer.mid(9, 3).toInt(); }

class LocalCloudSizesBreak : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clear_deploy_settings(); }
  LocalCloudProcess service;
};

// A url-encoded form of many short fields costs the service some twenty-five times its size:
// 8 MB of distinct four-letter names ("ab01&ab02&...") take it from 18 MB to over 200 MB, and a
// form at the 64 MB limit to over 1.5 GB. One request of 8 MB should leave it under 100 MB, as a
// malformed list of that size does.
TEST_F(LocalCloudSizesBreak, AFormOfManyFieldsCostsMemoryInProportionToItsSize) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray form;
  form.reserve((8 << 20) + 8);
  for (int i = 0; form.size() < (8 << 20); ++i) {
    if (!form.isEmpty()) form += '&';
    int n = i;
    for (int k = 0; k < 4; ++k, n /= 62) form += kChars[n % 62];
  }
  const HttpsAnswer a = post_raw(service, "user/info", token, form, "application/x-www-form-urlencoded");
  EXPECT_TRUE(a.status == 200 || a.status == 413) << a.status << " " << a.error.toStdString();
  EXPECT_LT(testsupport::process_status_kb(service.pid(), "VmHWM:"), 100 * 1024) << "kB at most while reading one form of 8 MB";
  EXPECT_EQ(json_of(service.api("user/info", token)).value("code", 0), 200);
}

// A multipart body sent gzip-encoded (the HTTP library unpacks it) is counted only by the bytes
// of its parts' contents, not by its parts: 36 kB on the wire unpack to 18 MB of empty parts,
// which the service takes (200) past a limit of 1 MB, holding some 280 MB while it reads them.
// The program never packs a request: a packed body is refused unread (415).
TEST_F(LocalCloudSizesBreak, AGzippedMultipartBodyIsHeldToTheLimit) {
  ASSERT_TRUE(service.start({}, {"--max-request-mb", "1"}));
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  QByteArray parts;
  parts.reserve(19 << 20);
  for (int i = 0; i < (2 << 20); ++i) parts += "--B\r\n\r\n\r\n";
  parts += "--B--\r\n";
  const QByteArray packed = gzipped(parts);
  ASSERT_LT(packed.size(), 100 * 1024);
  const HttpsAnswer a = post_raw(service, "user/update", token, packed, "multipart/form-data; boundary=B",
                                 {"Content-Encoding: gzip"});
  EXPECT_EQ(a.status, 415) << "a body of " << parts.size() << " bytes past a limit of 1 MB: " << a.body.toStdString();
  EXPECT_LT(testsupport::process_status_kb(service.pid(), "VmHWM:"), 100 * 1024) << "kB at most for a request limited to 1 MB";
  EXPECT_EQ(json_of(service.api("user/info", token)).value("code", 0), 200);
}

// The ids of a deletion ("local_id" of article/delete, comma-separated) are a list like the
// others but bounded by nothing but the body: 1.2 million ids in 2.4 MB hold the service (every
// other program's requests wait behind its lock) for some 15 s here, and a body at the limit for
// many minutes. A request of a program on another device is not answered meanwhile.
TEST_F(LocalCloudSizesBreak, ADeletionOfAMillionIdsDoesNotHoldUpTheService) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  QByteArray ids("local_id=");
  for (int i = 0; i < 1200000; ++i) ids += "a,";
  std::atomic<bool> done{false};
  HttpsAnswer deletion;
  std::thread sender([&] {
    deletion = post_raw(service, "article/delete", token, ids, "application/x-www-form-urlencoded");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  QElapsedTimer t;
  t.start();
  const HttpsAnswer other = service.api("user/info", token);
  const qint64 waited = t.elapsed();
  sender.join();
  EXPECT_EQ(json_of(other).value("code", 0), 200);
  EXPECT_LT(waited, 3000) << "ms another program's request waited behind one deletion of " << ids.size() << " bytes";
  EXPECT_TRUE(deletion.status == 413 || json_of(deletion).value("code", 0) == 200) << deletion.status;
}

// A request whose body does not arrive within the service's time limit gets 400 "the request's
// body is unreadable". The program takes a 4xx other than 401/408/429 as a refusal of the text
// itself: it does not send the sheet again until its text changes, and tells the user the
// service refuses it. A request cut off for taking too long is 408, which the program tries again.
TEST_F(LocalCloudSizesBreak, ABodyThatTakesTooLongIsARequestTimeoutNotAMalformedRequest) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  RawTls c(port_of(service));
  ASSERT_TRUE(c.ok());
  const int port = port_of(service);
  ASSERT_TRUE(c.send("POST /cloud/api/v1/user/update HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                     "\r\nAuthorization: Bearer " + token.toLatin1() +
                     "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000"
                     "\r\n\r\nname=slow"));
  // The rest comes slowly (a program starved of the processor, a large sheet on a busy machine).
  for (int i = 0; i < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    if (!c.send(QByteArray(10, 'x'))) break;
  }
  const QByteArray answer = c.answer();
  EXPECT_EQ(status_of(answer), 408) << answer.toStdString();
  EXPECT_EQ(answer.count("\r\nConnection: close\r\n"), 1) << answer.toStdString();
}


}  // namespace

namespace {

// A form value whose last %-escape ends a UTF-8 sequence short ("Notes%E4%B8") is stored as it
// decodes; the folder list can then never be written as JSON again: every later folder request
// of the account, the program's sync passes included, is answered 500 for good.
TEST_F(LocalCloudSizesBreak, AFolderNameCutInAnEscapeDoesNotBreakTheFolderListForGood) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  const HttpsAnswer made =
      post_raw(service, "directory", token, "local_id=f1&name=Notes%E4%B8", "application/x-www-form-urlencoded");
  EXPECT_NE(made.status, 0);
  const HttpsAnswer listed = service.api("alldata/directory", token);
  EXPECT_EQ(listed.status, 200) << listed.body.toStdString();
  EXPECT_EQ(json_of(listed).value("code", 0), 200);
}

}  // namespace

namespace {

// The record "<pid> <port>" a killed service left in DIR/lock stays there until the next holder
// serves: a holder whose process id is the killed one's (process ids are given out again, and a
// container started the same way gives its programs the same ones) is taken as serving on the
// killed service's port from the moment it holds the lock, and a second start reports that port
// before the holder serves, the fault of two starts at once that the record was to end.
TEST(LocalCloudStartsBreak, ARecordLeftByAKilledServiceIsNotTakenForTheNewHoldersOwn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray data = QFile::encodeName(dir.path());
  const QByteArray lock_path = data + "/lock";
  const QByteArray program = QFile::encodeName(testsupport::local_cloud_program());
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      // A killed service's record, whose process id this start happens to get.
      const int fd = ::open(lock_path.constData(), O_RDWR | O_CREAT, 0600);
      const std::string record = std::to_string(::getpid()) + " 1111\n";
      (void)!::pwrite(fd, record.data(), record.size(), 0);
      ::close(fd);
      ::execl(program.constData(), program.constData(), "--data-dir", data.constData(), "--port", "0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Stopped while it holds the lock and has not served yet (the time it makes its certificates).
    const int fd = ::open(lock_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid == holder) {
        ::kill(holder, SIGSTOP);
        break;
      }
    }
    char buf[64] = {};
    (void)!::pread(fd, buf, sizeof buf - 1, 0);
    QFile port_file(dir.path() + QStringLiteral("/port"));
    caught = !port_file.exists() && QByteArray(buf).endsWith(" 1111\n");
    if (caught) {
      QProcess second;
      second.setProcessChannelMode(QProcess::MergedChannels);
      second.start(testsupport::local_cloud_program(), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--port"), QStringLiteral("0")});
      ASSERT_TRUE(second.waitForStarted(10000));
      const bool ended = second.waitForFinished(1500);
      EXPECT_FALSE(ended) << "a second start while the holder has not served reported: "
                          << second.readAll().toStdString();
      second.kill();
      second.waitForFinished(5000);
    }
    ::kill(holder, SIGKILL);
    ::kill(holder, SIGCONT);
    ::waitpid(holder, nullptr, 0);
    ::close(fd);
  }
  EXPECT_TRUE(caught) << "the holder was never caught between taking the lock and serving";
}

}  // namespace

namespace {

// Publishing a sheet of more text than the service takes that packs small: the body is well under
// the service's limit, the service unpacked only up to its limit and answered 400 "content is not
// packed". The publishing window tells "too large to publish" only for a 413, so the user read
// "Failed to generate publishing URL, please try again later." for a sheet that never publishes.
// The service takes 1 MB here where the real one takes 64: the same rule at a test's size.
TEST_F(LocalCloudSizesBreak, PublishingASheetPastTheTextLimitIsAnsweredAsTooLarge) {
  ASSERT_TRUE(service.start({}, {QStringLiteral("--max-request-mb"), QStringLiteral("1")}));
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  ASSERT_EQ(service.configure_client(), 0);
  TznAPIAccount acc;
  acc.token = token;
  acc.device_uuid = QStringLiteral("device-a");
  TznAPICaller::set_account_provider([acc] { return acc; });
  QString line;
  for (int i = 0; i < 40; ++i) line += QStringLiteral("| row %1 | value %2 | status ok |").arg(i).arg(i * 7);
  line += QLatin1Char('\n');
  QString text;
  text.reserve((2 << 20) + line.size());
  while (text.size() < (2 << 20)) text += line;
  QString hash;
  const bool published =
      api_caller()->create_share_link({{"content", text}, {"password", ""}, {"ended_at", "0"}, {"is_private", "0"}}, hash);
  const long status = TznAPICallerEngine::thread_last_status();
  TznAPICaller::set_account_provider({});
  EXPECT_FALSE(published);
  EXPECT_EQ(status, 413) << "what the publishing window reads to say the sheet is too large";
}

}  // namespace

namespace {

// build.sh configures build/ only when its cache names another source folder or other settings.
// It compares the cache's CMAKE_HOME_DIRECTORY, which CMake writes with symbolic links resolved,
// with $PWD, which keeps them: a tree configured first by its own path and then run through a link
// (a home or a project folder that is a link, a launcher that names the other path) is
// configured again at every run.sh, for good: the 13 s before the window that the check was to
// save. The real build.sh here, on a small project of the same settings.
TEST(BuildScriptBreak, ATreeReachedThroughALinkIsNotConfiguredAgainEachRun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString real = dir.path() + QStringLiteral("/real");
  const QString link = dir.path() + QStringLiteral("/link");
  ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/scripts")));
  ASSERT_TRUE(QFile::copy(QStringLiteral(VELLO_SOURCE_DIR "/scripts/build.sh"), real + QStringLiteral("/scripts/build.sh")));
  auto write = [](const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write(real + QStringLiteral("/scripts/setup.sh"), "exit 0\n");  // every package is there
  write(real + QStringLiteral("/CMakeLists.txt"),
        "cmake_minimum_required(VERSION 3.20)\nproject(t NONE)\n"
        "option(VELLO_BUILD_BENCHMARKS \"\" OFF)\noption(VELLO_LIGHT_TESTS \"\" OFF)\n"
        "set(VELLO_DEBUG_INFO \"\" CACHE STRING \"\")\n"
        "file(APPEND ${CMAKE_SOURCE_DIR}/configured.log \"configured\\n\")\n");
  ASSERT_TRUE(QFile::link(real, link));
  auto run = [](const QString& tree) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(QDir::tempPath());
    p.start(QStringLiteral("bash"), {tree + QStringLiteral("/scripts/build.sh")});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  };
  auto configures = [&] { return read_all_lines(real + QStringLiteral("/configured.log")); };
  run(real);  // the first build, from a terminal in the folder itself
  ASSERT_EQ(configures(), 1);
  run(link);  // run.sh from the linked path (a terminal there, a launcher)
  run(link);
  EXPECT_EQ(configures(), 1) << "configures after three runs with nothing changed";
}

}  // namespace

namespace {

// A service told to stop (SIGTERM) keeps its record "<pid> <port>" and its lock until its workers
// are done, which a request still arriving holds for up to 5 s; its socket takes no more
// connections meanwhile. A start in that time reports the stopping service as running ("running
// https://127.0.0.1:<port> (already)"), run.sh points the program at it, and it is gone a moment
// later. The start should wait for it to end and then serve.
TEST_F(LocalCloudSizesBreak, AStartWhileTheServiceStopsDoesNotReportTheStoppingOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(service.start(dir.path()));
  const int port = port_of(service);
  RawTls slow(port);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(slow.send("POST /cloud/api/v1/user/info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nab"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  QProcess second;
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(testsupport::local_cloud_program(), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--port"), QStringLiteral("0")});
  ASSERT_TRUE(second.waitForStarted(10000));
  QString said;
  wait_until([&] {
    second.waitForReadyRead(100);
    said += QString::fromUtf8(second.readAll());
    return said.contains(QStringLiteral("serving")) || said.contains(QStringLiteral("running")) ||
           second.state() == QProcess::NotRunning;
  }, 15000);
  EXPECT_FALSE(said.contains(QStringLiteral("127.0.0.1:%1 (already)").arg(port))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("serving"))) << said.toStdString();
  // What the program was pointed at: the stopping service ends within seconds.
  EXPECT_TRUE(wait_until([&] { return !service.running(); }, 10000));
  const int reported = said.section(QStringLiteral("https://127.0.0.1:"), 1).section(QLatin1Char(' '), 0, 0).toInt();
  HttpsCall call;
  call.url = QStringLiteral("https://127.0.0.1:%1/").arg(reported);
  call.ca_file = dir.path() + QStringLiteral("/ca.pem");
  const HttpsAnswer after = https_call(call);
  EXPECT_EQ(after.status, 200) << "the address the second start reported: " << after.error.toStdString();
  second.terminate();
  second.waitForFinished(10000);
}

}  // namespace

namespace {

// The parts of a multipart body are held as records of four texts each, whatever they hold: 7.7
// MB of empty parts ("--B\r\n\r\n\r\n" 900,000 times) take the service from 18 MB to some 150 MB,
// and a body at the 64 MB limit to over a gigabyte.
TEST_F(LocalCloudSizesBreak, AMultipartBodyOfManyEmptyPartsCostsMemoryInProportionToItsSize) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  QByteArray parts;
  parts.reserve(8 << 20);
  for (int i = 0; i < 900000; ++i) parts += "--B\r\n\r\n\r\n";
  parts += "--B--\r\n";
  const HttpsAnswer a = post_raw(service, "user/update", token, parts, "multipart/form-data; boundary=B");
  EXPECT_EQ(a.status, 413) << a.error.toStdString();
  EXPECT_LT(testsupport::process_status_kb(service.pid(), "VmHWM:"), 100 * 1024) << "kB at most while reading one body of 7.7 MB";
}

}  // namespace
