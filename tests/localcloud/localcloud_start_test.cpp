// Starting the local service as run.sh does: two starts at one moment, and certificates that a
// clock ahead or behind made.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <ctime>

#include "common/local_cloud.h"
#include "common/test_support.h"
#include "localcloud/cloud_tls.h"
#include "platform/settings.h"

using testsupport::HttpsAnswer;
using testsupport::HttpsCall;
using testsupport::LocalCloudProcess;

namespace {

constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 24 * kHour;

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two runs of run.sh at one moment (two terminals, a double click): each starts the service
// detached and then points the program at it, in one user's homes.
TEST(LocalCloudStarts, TwoStartsAtOnceBothEndWithAConfiguredClient) {
  constexpr int kRounds = 40;
  const QString script = QStringLiteral("\"$0\" --detach --port 0 && \"$0\" --configure-client");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("HOME"), home.path());
    const QString data = home.path() + QStringLiteral("/data/vello-cloud");

    QProcess starts[2];
    for (QProcess& p : starts) {
      p.setProcessEnvironment(env);
      p.setProcessChannelMode(QProcess::MergedChannels);
    }
    for (QProcess& p : starts) p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, testsupport::local_cloud_program()});
    QElapsedTimer round_time;
    round_time.start();
    for (QProcess& p : starts) {
      const bool ended = p.waitForFinished(20000);
      const QString out = QString::fromUtf8(p.readAll());
      EXPECT_TRUE(ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) << out.toStdString();
      EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("(serving|running) https://127\\.0\\.0\\.1:\\d+ "))))
          << out.toStdString();
      if (!ended) p.kill();
    }

    // The service the holder of the data folder announces; stopped at the end of the round.
    const QList<QByteArray> record = read_all(data + QStringLiteral("/lock")).trimmed().split(' ');
    const pid_t pid = record.size() == 2 ? static_cast<pid_t>(record[0].toLong()) : 0;
    ASSERT_GT(pid, 0) << "no service announced itself";
    const QString base = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(read_all(data + "/port").trimmed());
    EXPECT_EQ(QString::fromLatin1(record[1]), base.section(':', -1));
    QSettings registry(home.path() + QStringLiteral("/config/vello/registry.ini"), QSettings::IniFormat);
    EXPECT_EQ(registry.value(QStringLiteral("deploy/api_base")).toString(), base + QStringLiteral("/cloud"));
    HttpsCall call;
    call.url = base + QStringLiteral("/");
    call.ca_file = data + QStringLiteral("/ca.pem");
    EXPECT_EQ(testsupport::https_call(call).status, 200);

    // Gone once the data folder is free (its process may stay a zombie a while: it was detached).
    ::kill(pid, SIGTERM);
    const int lock = ::open(QFile::encodeName(data + QStringLiteral("/lock")).constData(), O_RDWR | O_CLOEXEC);
    EXPECT_TRUE(testsupport::wait_until([&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; }, 20000))
        << "the service did not stop";
    ::close(lock);
    EXPECT_LT(round_time.elapsed(), 15000);
    if (HasFailure()) return;  // one failing round tells what the others would
  }
}

// A start that finds the data folder held answers with the holder's own record only: not with
// the port file or record a killed service left, nor before the holder serves. This process
// stands in for a holder that is starting.
TEST(LocalCloudStarts, ASecondStartWaitsForTheHoldersOwnRecord) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString data = dir.path();
  QFile port_file(data + QStringLiteral("/port"));
  ASSERT_TRUE(port_file.open(QIODevice::WriteOnly));
  port_file.write("1111\n");  // what a killed service left
  port_file.close();
  const int lock = ::open(QFile::encodeName(data + QStringLiteral("/lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  auto write_record = [&](const std::string& r) {
    ASSERT_EQ(::ftruncate(lock, 0), 0);
    ASSERT_EQ(::pwrite(lock, r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
  };
  write_record("999999 1111\n");
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(lock, F_SETLK, &held), 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  QProcess second;
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(testsupport::local_cloud_program(), {QStringLiteral("--data-dir"), data, QStringLiteral("--port"), QStringLiteral("0")});
  ASSERT_TRUE(second.waitForStarted(10000));
  EXPECT_FALSE(second.waitForFinished(1000)) << second.readAll().toStdString();
  write_record(std::to_string(::getpid()) + " 42");  // a record not yet whole
  EXPECT_FALSE(second.waitForFinished(300)) << second.readAll().toStdString();
  write_record(std::to_string(::getpid()) + " 4242\n");
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(second.readAll()).trimmed(), QStringLiteral("vello-cloud: running https://127.0.0.1:4242 (already)"));

  // A holder of an earlier version takes the flock alone and writes only the port file.
  held.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(lock, F_SETLK, &held), 0);
  QProcess third;
  third.setProcessChannelMode(QProcess::MergedChannels);
  third.start(testsupport::local_cloud_program(), {QStringLiteral("--data-dir"), data, QStringLiteral("--port"), QStringLiteral("0")});
  ASSERT_TRUE(third.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(third.readAll()).trimmed(), QStringLiteral("vello-cloud: running https://127.0.0.1:1111 (already)"));
  ::close(lock);
}

// The certificates as a start with the given clock makes them.
struct Made {
  QByteArray ca, server;
};
Made make_at(const QString& dir, std::time_t now) {
  localcloud::TlsFiles files;
  std::string error;
  EXPECT_TRUE(localcloud::ensure_tls_files(dir.toStdString(), files, error, now)) << error;
  return {read_all(dir + QStringLiteral("/ca.pem")), read_all(dir + QStringLiteral("/server.pem"))};
}

// What a start keeps and what it makes anew, by the clock the certificates were made with.
TEST(LocalCloudCertificates, AreMadeAnewWhenNotValidYetOrNearTheirEnd) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* what;
    std::time_t made_at, started_at;
    bool new_ca, new_server;
  };
  const Case cases[] = {
      {"made now", now, now, false, false},
      {"made with the clock 20 hours behind", now - 20 * kHour, now, false, false},
      // Valid from two days before they were made, they are valid already.
      {"made with the clock 20 hours ahead", now + 20 * kHour, now, false, false},
      {"made with the clock 3 days ahead", now + 3 * kDay, now, true, true},
      {"started with the clock 20 hours behind", now, now - 20 * kHour, false, false},
      {"a server certificate 340 days old", now - 340 * kDay, now, false, true},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Made before = make_at(dir.path(), c.made_at);
    const Made after = make_at(dir.path(), c.started_at);
    EXPECT_EQ(after.ca != before.ca, c.new_ca) << c.what;
    EXPECT_EQ(after.server != before.server, c.new_server) << c.what;
  }
}

// A first start with the clock ahead left certificates valid only from then (days ahead, or hours
// for those made before they were back-dated): the next start makes them anew, and the program is
// pointed at the new authority.
TEST(LocalCloudCertificates, ThoseMadeWhileTheClockWasAheadAreReplacedAtTheNextStart) {
  testsupport::clear_deploy_settings();
  const QString dir = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/vello-cloud");
  const Made ahead = make_at(dir, std::time(nullptr) + 3 * kDay);

  LocalCloudProcess service;
  ASSERT_TRUE(service.start(dir)) << service.output().toStdString();
  HttpsCall call;
  call.url = service.base() + QStringLiteral("/");
  call.ca_file = service.ca_file();
  const HttpsAnswer a = testsupport::https_call(call);
  EXPECT_EQ(a.status, 200) << a.error.toStdString();
  EXPECT_NE(read_all(service.ca_file()), ahead.ca);
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("ca_bundle"), service.ca_file());

  // Both are valid from more than a day back, for a clock that is behind.
  for (const char* name : {"/ca.pem", "/server.pem"}) {
    FILE* f = std::fopen((dir + QLatin1String(name)).toLocal8Bit().constData(), "rb");
    ASSERT_TRUE(f) << name;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(cert) << name;
    std::time_t day_ago = std::time(nullptr) - kDay;
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &day_ago), 0) << name;
    X509_free(cert);
  }

  // The next start keeps them.
  const QByteArray ca = read_all(service.ca_file());
  service.stop();
  ASSERT_TRUE(service.start(dir));
  EXPECT_EQ(read_all(service.ca_file()), ca);
}

}  // namespace
