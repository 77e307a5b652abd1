// The analytics client against a loopback "/i" that records what arrives, on a clock the test
// moves. Shared by the analytics tests.
#pragma once

#include <gtest/gtest.h>

#include <QUrlQuery>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/analytics.h"
#include "common/test_cloud.h"
#include "common/test_pages.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "store/db.h"

namespace analyticstest {

using json = nlohmann::json;
using testsupport::CloudRequest;
using testsupport::PageAnswer;
using testsupport::TestPages;

class AnalyticsFixture : public ::testing::Test {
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
  // What the service answers besides its status (under m; none by default).
  QByteArray answer_type;
  QByteArray answer_body;
  TestPages server{[this](const CloudRequest& r) {
    PageAnswer a;
    if (r.path != "/i") {
      a.status = 404;
      return a;
    }
    a.status = status.load();
    std::lock_guard g(m);
    if (a.status == 200) received << QUrlQuery(r.target.mid(r.target.indexOf('?') + 1));
    if (!answer_body.isEmpty()) {
      a.content_type = answer_type;
      a.body = answer_body;
    }
    return a;
  }};
};

}  // namespace analyticstest
