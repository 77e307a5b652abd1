#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <thread>

#include "common/test_support.h"
#include "foundation/delay.h"
#include "platform/clock.h"

namespace {

// A QObject with a method to defer; each call records "name:method".
class Target : public QObject {
 public:
  Target(QString name, QStringList* log) : m_name(std::move(name)), m_log(log) {}
  void save() { m_log->append(m_name + QStringLiteral(":save")); }
  void hover() { m_log->append(m_name + QStringLiteral(":hover")); }

 private:
  QString m_name;
  QStringList* m_log;
};

class Delay : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::set_tick_source([this] { return m_now; });
    delay().cancel();
    delay().end_disable();
  }
  void TearDown() override {
    delay().cancel();
    plat::set_tick_source({});
  }
  void advance(qint64 ms) {
    m_now += ms;
    delay().timer_pass();
  }
  qint64 m_now = 1'000'000;
  QStringList log;
};

TEST_F(Delay, DueCallsRunInScheduleOrderNotBeforeTheirTime) {
  QObject ctx;
  delay().run(&ctx, [this] { log << QStringLiteral("b300"); }, 300);
  delay().run(&ctx, [this] { log << QStringLiteral("a100"); }, 100);
  delay().run(&ctx, [this] { log << QStringLiteral("c-5"); }, -5);  // negative: due at once
  delay().run(&ctx, [this] {
    log << QStringLiteral("d200");
    // Scheduled by a running call: examined in the same pass against the same now.
    delay().run(nullptr, [this] { log << QStringLiteral("nested0"); }, 0);
  }, 200);
  EXPECT_TRUE(delay().timer_active());
  advance(99);
  EXPECT_EQ(log, QStringList{QStringLiteral("c-5")});
  advance(1);
  EXPECT_EQ(log.last(), QStringLiteral("a100"));
  advance(200);  // b300 and d200 are both due: schedule order
  EXPECT_EQ(log, (QStringList{"c-5", "a100", "b300", "d200", "nested0"}));
  EXPECT_FALSE(delay().timer_active());
}

TEST_F(Delay, CancelOfOneMethodOfOneObject) {
  Target a(QStringLiteral("A"), &log);
  Target b(QStringLiteral("B"), &log);
  delay().run(&a, &Target::save, 10);
  delay().run(&b, &Target::save, 10);
  delay().run(&a, &Target::hover, 10);
  delay().run(&a, &Target::save, 20);
  delay().cancel(&a, &Target::save);  // only the first A:save goes
  advance(20);
  EXPECT_EQ(log, (QStringList{"B:save", "A:hover", "A:save"}));
}

TEST_F(Delay, RestartByCancelAndRun) {
  Target a(QStringLiteral("A"), &log);
  delay().run(&a, &Target::save, 600);
  advance(500);
  delay().cancel(&a, &Target::save);
  delay().run(&a, &Target::save, 600);
  advance(500);
  EXPECT_TRUE(log.isEmpty());
  advance(100);
  EXPECT_EQ(log, QStringList{QStringLiteral("A:save")});
}

TEST_F(Delay, CancelAllAndCallsWhileDisabledAreLost) {
  QObject ctx;
  delay().run(&ctx, [this] { log << QStringLiteral("cancelled"); }, 0);
  delay().cancel();
  delay().run(&ctx, [this] { log << QStringLiteral("pending"); }, 0);
  delay().begin_disable();
  delay().begin_disable();
  delay().run(&ctx, [this] { log << QStringLiteral("dropped"); }, 0);
  advance(100);  // the timer runs nothing while disabled
  EXPECT_TRUE(log.isEmpty());
  delay().end_disable();  // one end ends any number of begins
  advance(100);
  EXPECT_EQ(log, QStringList{QStringLiteral("pending")});
  // cancel() inside a pass empties the list and ends the pass.
  delay().run(&ctx, [this] { log << QStringLiteral("x"); delay().cancel(); }, 0);
  delay().run(&ctx, [this] { log << QStringLiteral("never"); }, 0);
  advance(1);
  EXPECT_EQ(log.last(), QStringLiteral("x"));
  EXPECT_EQ(delay().pending_count(), 0);
}

TEST_F(Delay, DestroyedContextDropsItsCallAndErrorsDoNotStopThePass) {
  auto a = std::make_unique<Target>(QStringLiteral("A"), &log);
  Target b(QStringLiteral("B"), &log);
  delay().run(a.get(), &Target::save, 0);
  delay().run(&b, [] { throw std::runtime_error("bad call"); }, 0);
  delay().run(&b, &Target::save, 0);
  a.reset();
  advance(1);
  EXPECT_EQ(log, QStringList{QStringLiteral("B:save")});
}

TEST_F(Delay, RunFromWorkerIsHandedToMainThreadAndTimerFires) {
  QObject ctx;
  bool ran_on_main = false;
  std::thread worker([&] {
    delay().run(&ctx, [&] { ran_on_main = QThread::currentThread() == qApp->thread(); }, 0);
  });
  worker.join();
  EXPECT_EQ(delay().pending_count(), 0);  // not yet handed over
  // The real 100 ms timer runs the pass; the injected clock says the call is due.
  EXPECT_TRUE(testsupport::wait_until([&] { return ran_on_main; }, 3000));
}

// The scheduler made on first use by a worker still runs its calls on the main thread.
TEST(DelayFirstUse, CreatedOnWorkerTimerRunsOnMainThread) {
  std::thread worker([] { delay(); });
  worker.join();
  EXPECT_EQ(delay().thread(), qApp->thread());
  QObject ctx;
  bool ran_on_main = false;
  delay().run(&ctx, [&] { ran_on_main = QThread::currentThread() == qApp->thread(); }, 0);
  EXPECT_TRUE(delay().timer_active());
  EXPECT_TRUE(testsupport::wait_until([&] { return ran_on_main; }, 3000));
}

}  // namespace
