#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <memory>

#include "foundation/delay.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"

namespace {

class TimerDriver : public ::testing::Test {
 protected:
  void SetUp() override { delay().cancel(); }
  void TearDown() override { delay().cancel(); }
  TznVirtualTime vt{1'000'000};
  QStringList log;
  qint64 t(qint64 at) const { return 1'000'000 + at; }
  void note(const char* what) { log << QStringLiteral("%1@%2").arg(QLatin1String(what)).arg(tick_count_ms() - 1'000'000); }
};

TEST_F(TimerDriver, DueTimersFireInTimeOrderWithTheDeferredCallPass) {
  TznUiTimer a(nullptr, 30), b(nullptr, 20), c(nullptr, 20);
  a.set_on_timer([this] { note("a"); });
  b.set_on_timer([this] { note("b"); });
  c.set_on_timer([this] { note("c"); });
  QObject ctx;
  delay().run(&ctx, [this] { note("delay"); }, 50);  // runs at the first pass at or after 50 ms
  a.start();
  b.start();
  c.start();
  EXPECT_EQ(tick_count_ms(), t(0));  // the clock stands still until advanced
  vt.advance(60);
  // Ties (b and c at 20, 40; a and b at 60) go in the order in which the timers were armed.
  EXPECT_EQ(log, (QStringList{"b@20", "c@20", "a@30", "b@40", "c@40", "a@60", "b@60", "c@60"}));
  EXPECT_EQ(tick_count_ms(), t(60));
  log.clear();
  a.stop();
  b.stop();
  c.stop();
  vt.advance(40);
  EXPECT_EQ(log, QStringList{"delay@100"});
  EXPECT_FALSE(delay().timer_active());
  EXPECT_EQ(ui_timers().armed_count(), 0);
}

TEST_F(TimerDriver, HandlersMayStopRestartOrDestroyTheirTimer) {
  auto doomed = std::make_unique<TznUiTimer>(nullptr, 10);
  TznUiTimer counter(nullptr, 25);
  int fired = 0;
  counter.set_on_timer([&] {
    note("counter");
    if (++fired == 2) counter.set_interval(100);  // re-armed from now
    if (fired == 3) counter.stop();
  });
  doomed->set_on_timer([&] {
    note("doomed");
    doomed.reset();
  });
  doomed->start();
  counter.start();
  EXPECT_TRUE(vt.finish());
  EXPECT_EQ(log, (QStringList{"doomed@10", "counter@25", "counter@50", "counter@150"}));
  EXPECT_EQ(ui_timers().armed_count(), 0);
}

TEST_F(TimerDriver, FinishStopsAtItsLimitWhileATimerCycles) {
  TznUiTimer forever(nullptr, 100);
  int fired = 0;
  forever.set_on_timer([&] { ++fired; });
  forever.start();
  EXPECT_FALSE(vt.finish(1000));
  EXPECT_EQ(fired, 10);
  EXPECT_EQ(tick_count_ms(), t(1000));
}

TEST_F(TimerDriver, ANestedPumpAdvancesOneTickPerTurnAndTheOuterTimerDoesNotCatchUp) {
  TznUiTimer outer(nullptr, 10), inner(nullptr, 5);
  int inner_fired = 0;
  inner.set_on_timer([&] {
    ++inner_fired;
    if (inner_fired == 4) inner.stop();
  });
  outer.set_on_timer([&] {
    note("outer");
    if (log.size() == 1) {
      inner.start();
      while (inner.is_active()) ui_timers().pump_once();  // a wait that does not sleep
      note("back");
    }
  });
  outer.start();
  vt.advance(50);
  // The outer timer is not re-entered while its handler pumps and, having fallen behind,
  // counts its next interval from its late firing.
  EXPECT_EQ(inner_fired, 4);
  EXPECT_EQ(log, (QStringList{"outer@10", "back@30", "outer@30", "outer@40", "outer@50"}));
}

TEST_F(TimerDriver, ADisabledOrIntervalLessTimerNeverFires) {
  TznUiTimer z(nullptr, 0);
  int fired = 0;
  z.set_on_timer([&] { ++fired; });
  z.start();
  EXPECT_TRUE(z.is_active());
  EXPECT_TRUE(vt.finish(1000));
  EXPECT_EQ(fired, 0);
}

}  // namespace
