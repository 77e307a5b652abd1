// The engine's processes and private profile folder do not outlive the main program, whether
// it shuts the engine down or dies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "browser/browser_test_support.h"
#include "common/test_support.h"
#include "platform/settings.h"

using namespace browsertest;

TEST(BrowserChild, OrphanedChildEndsChromiumAndRemovesItsProfile) {
  const QString tmp = testsupport::test_root() + QStringLiteral("/tmp/");
  const QString profile = tmp + QStringLiteral("browser-profile-orphan");
  const QString fifo = tmp + QStringLiteral("in.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Held open for writing, so the child does not see its input end.
  const int in = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);

  // A shell starts the child and ends when told: the child is then left without its parent,
  // as when the main program dies.
  qputenv("VELLO_FIFO", QFile::encodeName(fifo));
  QProcess sh;
  sh.start(QStringLiteral("/bin/sh"),
           {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" <\"$VELLO_FIFO\" >/dev/null 2>&1 & echo $!; read x"),
            testsupport::binary_dir() + QStringLiteral("/subprocess"), QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--chromium=") + plat::deploy_setting(QStringLiteral("chromium"))});
  ASSERT_TRUE(testsupport::wait_until([&] { return sh.canReadLine(); }, 10000));
  const pid_t child = pid_t(sh.readLine().trimmed().toInt());
  ASSERT_GT(child, 0);
  const auto chromium_running = [&] {
    QList<int> pids = processes_mentioning(profile);
    pids.removeAll(child);
    pids.removeAll(int(sh.processId()));
    return !pids.isEmpty();
  };
  ASSERT_TRUE(testsupport::wait_until(chromium_running, 60000)) << "Chromium did not start";
  EXPECT_TRUE(QFileInfo(profile).isDir());
  sh.closeWriteChannel();
  ASSERT_TRUE(sh.waitForFinished(10000));

  // The main program's death reaches the child as SIGTERM.
  ::kill(child, SIGTERM);
  EXPECT_TRUE(testsupport::wait_until([&] { return processes_mentioning(profile).isEmpty(); }, 20000));
  EXPECT_TRUE(testsupport::wait_until([&] { return !QFileInfo::exists(profile); }, 5000));
  ::close(in);
}
