// The analytics client against a loopback "/i", on a clock the test moves.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrlQuery>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/analytics.h"
#include "common/fake_cloud.h"
#include "common/fake_https_server.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/user_mgr.h"

using nlohmann::json;
using testsupport::FakeHttpRequest;
using testsupport::FakeHttpResponse;
using testsupport::FakeHttpsServer;

namespace {

class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db()->working());
    db()->query("DELETE FROM countly");
    testsupport::set_deploy_setting("analytics_base", server.base_url());
    testsupport::set_deploy_setting("ca_bundle", server.ca_file());
    plat::set_tick_source([this] { return now.load(); });
    TznCountlyThread::set_wait_step_ms(5);
  }
  void TearDown() override {
    free_tracking();
    wait_for_countly_thread();
    plat::set_tick_source({});
    TznCountlyThread::set_wait_step_ms(1000);
  }

  // The queries of "/i" that arrived, in order.
  QList<QUrlQuery> sent() {
    std::lock_guard g(m);
    return received;
  }
  qsizetype sent_count() { return sent().size(); }
  // The event key of a request ("begin_session", "end_session" or the event's own key).
  static QString what(const QUrlQuery& q) {
    if (q.hasQueryItem("begin_session")) return "begin_session";
    if (q.hasQueryItem("end_session")) return "end_session";
    const json events = json::parse(q.queryItemValue("events", QUrl::FullyDecoded).toStdString(), nullptr, false);
    return events.is_array() && !events.empty() ? QString::fromStdString(events[0].value("key", "")) : "?";
  }
  QStringList sent_keys() {
    QStringList keys;
    for (const QUrlQuery& q : sent()) keys << what(q);
    return keys;
  }
  // Lets the sender reach its next wait, then moves the clock through it (the wait's end is seen
  // by what the sender does next).
  void pass_wait(qint64 ms) {
    ASSERT_TRUE(testsupport::wait_until([&] { return TznCountlyThread::waiting_for_ms() == ms; }, 10000))
        << "waiting for " << TznCountlyThread::waiting_for_ms() << " ms, not " << ms;
    now += ms;
  }
  int unsent_rows() {
    return db()->query("SELECT COUNT(*) FROM countly WHERE processed = 0").value(0).value(0).toInt();
  }

  std::atomic<qint64> now{1000000};
  std::atomic<int> status{200};
  std::mutex m;
  QList<QUrlQuery> received;
  FakeHttpsServer server{[this](const FakeHttpRequest& r) {
    FakeHttpResponse a;
    if (r.path != "/i") {
      a.status = 404;
      return a;
    }
    a.status = status.load();
    if (a.status == 200) {
      std::lock_guard g(m);
      received << QUrlQuery(r.target.mid(r.target.indexOf('?') + 1));
    }
    return a;
  }};
};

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
