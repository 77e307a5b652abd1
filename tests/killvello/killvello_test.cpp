#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "common/test_support.h"
#include "foundation/ipc.h"
#include "killvello/killvello.h"
#include "foundation/utils.h"
#include "platform/instance_lock.h"

namespace {

QString killvello_path() { return testsupport::binary_dir() + QStringLiteral("/killvello"); }

TEST(Killvello, ModeIsRunOnlyForExactlyOneExactSwitch) {
  struct Case { QStringList args; TznKillMode mode; };
  const Case cases[] = {
      {{QStringLiteral("/run")}, TznKillMode::run},
      {{}, TznKillMode::quit},
      {{QStringLiteral("/RUN")}, TznKillMode::quit},
      {{QStringLiteral("/run"), QStringLiteral("x")}, TznKillMode::quit},
      {{QStringLiteral("run")}, TznKillMode::quit},
      {{QStringLiteral("/quit")}, TznKillMode::quit},
  };
  for (const Case& c : cases) EXPECT_EQ(killvello_mode(c.args), c.mode) << c.args.join(QLatin1Char(' ')).toStdString();
}

TEST(Killvello, InvokingUserComesFromSudoOrPkexec) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const QString uid = QString::number(nobody->pw_uid);
  QProcessEnvironment env;
  EXPECT_FALSE(invoking_user(env).has_value());
  env.insert(QStringLiteral("PKEXEC_UID"), uid);
  ASSERT_TRUE(invoking_user(env).has_value());
  EXPECT_EQ(invoking_user(env)->name, QByteArray("nobody"));
  env.insert(QStringLiteral("SUDO_UID"), QStringLiteral("0"));  // SUDO_UID wins, and root is no invoking user
  EXPECT_FALSE(invoking_user(env).has_value());
  for (const char* bad : {"abc", "-1", "4000000000", "99999"}) {
    env.insert(QStringLiteral("SUDO_UID"), QString::fromLatin1(bad));
    EXPECT_FALSE(invoking_user(env).has_value()) << bad;
  }
  env.insert(QStringLiteral("SUDO_UID"), uid);
  EXPECT_EQ(invoking_user(env)->uid, nobody->pw_uid);
}

TEST(Killvello, WithNoneRunningReturnsAfterAboutOneSecond) {
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(QProcess::execute(killvello_path(), {}), 0);
  EXPECT_GE(t.elapsed(), 950);
  // Only a wait that never ends fails here: a busy machine may take seconds to start a process.
  EXPECT_LT(t.elapsed(), 15000);
}

TEST(Killvello, RunningMainProgramExitsCleanly) {
  QProcess vello;
  vello.start(testsupport::binary_dir() + QStringLiteral("/vello"), {});
  ASSERT_TRUE(vello.waitForStarted());
  // Up once it holds the single-instance lock and listens on the channel.
  const QString dir = TznIPC::channel_dir(QStringLiteral("VELLOWINIPC"));
  ASSERT_TRUE(testsupport::wait_until([&] {
    return library_lock_held() &&
           !QDir(dir).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty();
  }, 20000));
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(QProcess::execute(killvello_path(), {QStringLiteral("/RUN")}), 0);  // not the switch: quit
  // The hand-over returns once the program has closed its window; only a hang fails here (a busy
  // machine may take seconds to start killvello itself).
  EXPECT_LT(t.elapsed(), 20000);
  ASSERT_TRUE(vello.waitForFinished(10000));
  EXPECT_EQ(vello.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(vello.exitCode(), 0);
  EXPECT_FALSE(library_lock_held());
}

// "/run" starts the program named vello beside killvello (a recording stand-in here), never one
// in the current folder, with no arguments and never as root.
class KillvelloRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under /tmp so that another user may run the programs when the test runs as root.
    ASSERT_TRUE(m_dir.isValid());
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
    m_bin = m_dir.path() + QStringLiteral("/bin/");
    m_cwd = m_dir.path() + QStringLiteral("/cwd/");
    QDir().mkpath(m_bin);
    QDir().mkpath(m_cwd);
    ::chmod(QFile::encodeName(m_bin).constData(), 0777);
    ASSERT_TRUE(QFile::copy(killvello_path(), m_bin + QStringLiteral("killvello")));
    write_stand_in(m_bin + QStringLiteral("vello"), QStringLiteral("beside"));
    write_stand_in(m_cwd + QStringLiteral("vello"), QStringLiteral("cwd"));
  }
  void write_stand_in(const QString& path, const QString& tag) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written aside and renamed, so the test never reads a half-written record.
    f.write(QStringLiteral("#!/bin/sh\necho \"%1 $(id -u) $#\" > %2/started.part && mv %2/started.part %2/started\n")
                .arg(tag, m_dir.path())
                .toUtf8());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
  }
  QString run_killvello(const QProcessEnvironment& env, int wait_ms = 3000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_cwd);
    p.start(m_bin + QStringLiteral("killvello"), {QStringLiteral("/run")});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString started = m_dir.path() + QStringLiteral("/started");
    testsupport::wait_until([&] { return QFile::exists(started); }, wait_ms);
    QFile f(started);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
  }
  QTemporaryDir m_dir{QStringLiteral("/tmp/killvello-test-XXXXXX")};
  QString m_bin, m_cwd;
};

TEST_F(KillvelloRun, StartsTheProgramBesideItAsTheInvokingUser) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (::geteuid() != 0) {
    EXPECT_EQ(run_killvello(env), QStringLiteral("beside %1 0").arg(::geteuid()));
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  env.insert(QStringLiteral("SUDO_UID"), QString::number(nobody->pw_uid));
  EXPECT_EQ(run_killvello(env), QStringLiteral("beside %1 0").arg(nobody->pw_uid));
}

TEST_F(KillvelloRun, AsRootWithoutInvokingUserStartsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can lack an invoking user";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("SUDO_UID"));
  env.remove(QStringLiteral("PKEXEC_UID"));
  EXPECT_EQ(run_killvello(env, 300), QString());
}

}  // namespace
