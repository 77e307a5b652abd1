// The analytics client against a loopback "/i", on a clock the test moves.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrlQuery>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/analytics.h"
#include "cloud/analytics_fixture.h"
#include "common/test_cloud.h"
#include "common/test_pages.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/user_mgr.h"

using nlohmann::json;
using testsupport::CloudRequest;
using testsupport::PageAnswer;
using testsupport::TestPages;

namespace {

class AnalyticsTest : public analyticstest::AnalyticsFixture {};

TEST_F(AnalyticsTest, ASessionSendsItsRowsInOrderWithTheirFields) {
  tracking()->track_apple_login();
  ASSERT_TRUE(testsupport::wait_until([&] { return sent_count() == 1; }));
  pass_wait(500);
  ASSERT_TRUE(testsupport::wait_until([&] { return sent_count() == 2; }));
  pass_wait(500);
  ASSERT_TRUE(testsupport::wait_until([&] { return sent_count() == 3; }));
  EXPECT_EQ(sent_keys(), (QStringList{"begin_session", "打开Vello", "苹果登录成功"}));

  const QList<QUrlQuery> q = sent();
  const QString key = plat::deploy_setting("analytics_key_release");
  const QString device = user_mgr()->device_uuid();
  ASSERT_FALSE(device.isEmpty());
  for (const QUrlQuery& one : q) {
    EXPECT_EQ(one.queryItemValue("app_key"), key);
    EXPECT_EQ(one.queryItemValue("device_id"), device);
    EXPECT_GT(one.queryItemValue("timestamp").toLongLong(), 1600000000);
  }
  EXPECT_EQ(q[0].queryItemValue("session_duration"), "86400");
  const json metrics = json::parse(q[0].queryItemValue("metrics", QUrl::FullyDecoded).toStdString());
  EXPECT_EQ(metrics["_os"], "Linux");
  EXPECT_FALSE(metrics["_app_version"].get<std::string>().empty());
  EXPECT_FALSE(metrics["_locale"].get<std::string>().empty());
  // An event with sum 0 carries no sum; its timestamp is the row's, as a number.
  const json events = json::parse(q[1].queryItemValue("events", QUrl::FullyDecoded).toStdString());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["count"], 1);
  EXPECT_FALSE(events[0].contains("sum"));
  EXPECT_EQ(events[0]["timestamp"].get<qint64>(), q[1].queryItemValue("timestamp").toLongLong());

  // Each row is marked once sent. Then nothing is queued: the sender looks again after 15 s.
  // The end of the session goes out as the sender stops.
  ASSERT_TRUE(testsupport::wait_until([&] { return TznCountlyThread::waiting_for_ms() == 500; }));
  EXPECT_EQ(unsent_rows(), 0);
  pass_wait(500);
  ASSERT_TRUE(testsupport::wait_until([&] { return TznCountlyThread::waiting_for_ms() == 15000; }));
  free_tracking();
  wait_for_countly_thread();
  EXPECT_EQ(sent_keys().last(), "end_session");
  EXPECT_EQ(unsent_rows(), 0);
}

TEST_F(AnalyticsTest, OfflineRowsWaitThirtySecondsAndGoOutInOrder) {
  // Rows of an older run that ended offline, its end of session included.
  {
    TznCountly old("https://127.0.0.1:1", "k", "d");
    old.event("older event", 2.5);
  }
  wait_for_countly_thread();
  ASSERT_EQ(unsent_rows(), 3);

  status = 503;
  tracking();
  // The first try fails; the same row is tried again only after 30 s.
  ASSERT_TRUE(testsupport::wait_until([&] { return TznCountlyThread::waiting_for_ms() == 30000; }));
  status = 200;
  now += 29999;
  EXPECT_FALSE(testsupport::wait_until([&] { return sent_count() > 0; }, 200));
  now += 1;
  ASSERT_TRUE(testsupport::wait_until([&] { return sent_count() == 1; }));
  for (int i = 2; i <= 5; ++i) {
    pass_wait(500);
    ASSERT_TRUE(testsupport::wait_until([&] { return sent_count() == i; })) << i;
  }
  EXPECT_EQ(sent_keys(), (QStringList{"begin_session", "older event", "end_session", "begin_session", "打开Vello"}));
  const json older = json::parse(sent()[1].queryItemValue("events", QUrl::FullyDecoded).toStdString());
  EXPECT_EQ(older[0]["sum"], 2.5);
}

TEST_F(AnalyticsTest, AStopEndsAWaitAtOnceAndAFailedEndWaitsForTheNextRun) {
  // The real clock and the real one-second steps: a stop must not wait them out.
  plat::set_tick_source({});
  TznCountlyThread::set_wait_step_ms(1000);
  status = 503;
  tracking();
  ASSERT_TRUE(testsupport::wait_until([&] { return TznCountlyThread::waiting_for_ms() == 30000; }));
  QElapsedTimer t;
  t.start();
  free_tracking();
  wait_for_countly_thread();
  EXPECT_LT(t.elapsed(), 1000);
  // Nothing was sent: the session's rows, its end included, wait for the next run.
  EXPECT_EQ(sent_count(), 0);
  EXPECT_EQ(unsent_rows(), 3);
}

}  // namespace
