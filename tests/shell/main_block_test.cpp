#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <QDir>
#include <QFile>

#include "common/test_support.h"
#include "shell/main_block.h"
#include "shell/signal_quit.h"
#include "foundation/thread.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"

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
  // The session or terminal that started the program ended: the program is not ended on the
  // spot, it leaves its loop as for the others.
  ::raise(SIGHUP);
  EXPECT_TRUE(testsupport::wait_until([&] { return calls == 3; }, 3000));
}

// A worker still busy with the store when shut-down's first wait ends (a large merge, an
// import) is asked to stop and waited for: the store is freed only after it, and it is not
// opened again afterwards.
TEST(MainBlock, ShutDownWaitsForALateWorkerBeforeFreeingTheStore) {
  init_sqlite_library();
  ASSERT_TRUE(db()->working());
  std::atomic<int> saved{0};
  std::atomic<bool> failed{false};
  TznThread::execute_in_thread([&] {
    // Ignores the first wait, then keeps using the store for a while after the stop request.
    while (!TznThread::stop_requested()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      try {
        db()->save_info(QStringLiteral("late"), i);
        ++saved;
      } catch (const ESQLite3Error&) {
        failed = true;
      }
    }
  });
  shut_down_modules(10);
  EXPECT_EQ(TznThread::running_workers(), 0);
  EXPECT_EQ(saved, 50);
  EXPECT_FALSE(failed);
  // Late use finds a closed store instead of a new connection to a library being shut down.
  EXPECT_FALSE(db()->working());
  EXPECT_THROW(db()->query(QStringLiteral("SELECT 1")), ESQLite3Error);
}

// The second signal while the shut-down runs (the loop no longer does) ends the program at once,
// after closing the store when no statement runs; with one running, the journal rolls it back
// at the next opening and the program does not wait for it.
TEST(MainBlockDeathTest, SecondSignalDuringShutDownEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: it makes threads
  for (const bool busy : {false, true}) {
    EXPECT_EXIT(
        {
          db()->save_info(QStringLiteral("kept"), QStringLiteral("yes"));
          if (busy) db()->begin_transaction();  // the shut-down is in the middle of a write
          TznSignalQuit quit([] {});
          quit.begin_shut_down([] { fprintf(stderr, close_db_for_exit() ? "store closed\n" : "store busy\n"); });
          ::raise(SIGTERM);  // the shut-down started from a window goes on
          ::raise(SIGINT);   // the second ends it
          for (;;) ::pause();  // a shut-down that does not end by itself
        },
        testing::KilledBySignal(SIGINT), busy ? "store busy" : "store closed");
  }
}

}  // namespace
