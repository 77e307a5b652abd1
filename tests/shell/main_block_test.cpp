#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>

#include "common/test_support.h"
#include "shell/main_block.h"
#include "shell/signal_quit.h"

namespace {

TEST(MainBlock, CollectsExistingVelloFilesInOrder) {
  const QString dir = testsupport::test_root() + QStringLiteral("/args/");
  QDir().mkpath(dir + QStringLiteral("folder.vello"));  // a folder is no file
  for (const char* name : {"a.VELLO", "b.txt", "c.vello", "vello"}) {
    QFile f(dir + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QStringList args = {dir + QStringLiteral("a.VELLO"), dir + QStringLiteral("b.txt"),
                            dir + QStringLiteral("missing.vello"), dir + QStringLiteral("folder.vello"),
                            dir + QStringLiteral("vello"), dir + QStringLiteral("c.vello")};
  const QStringList files = collect_open_files(args);
  EXPECT_EQ(files, QStringList({dir + QStringLiteral("a.VELLO"), dir + QStringLiteral("c.vello")}));
  EXPECT_EQ(join_open_files(files), dir + QStringLiteral("a.VELLO*") + dir + QStringLiteral("c.vello"));
  EXPECT_EQ(join_open_files({}), QString());

  // A relative argument becomes a full path: the running instance has another working folder.
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir);
  EXPECT_EQ(collect_open_files({QStringLiteral("c.vello")}), QStringList({dir + QStringLiteral("c.vello")}));
  QDir::setCurrent(old);
}

TEST(MainBlock, TerminationSignalsArriveAsACallOnTheLoop) {
  int calls = 0;
  TznSignalQuit quit([&] { ++calls; });
  ASSERT_TRUE(quit.installed());
  ::raise(SIGTERM);
  EXPECT_TRUE(testsupport::wait_until([&] { return calls == 1; }, 3000));
  ::raise(SIGINT);
  EXPECT_TRUE(testsupport::wait_until([&] { return calls == 2; }, 3000));
}

}  // namespace
