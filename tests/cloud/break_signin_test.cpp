// Faults found by answering the analytics client, the update check and the sign-in flows with
// hostile services on loopback; each stays as a check once mended.
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <atomic>
#include <mutex>

#include "cloud/analytics.h"
#include "cloud/analytics_fixture.h"
#include "common/test_cloud.h"
#include "common/test_pages.h"
#include "common/test_support.h"
#include "platform/clock.h"
#include "store/db.h"

using testsupport::CloudRequest;
using testsupport::PageAnswer;
using testsupport::TestPages;
using testsupport::wait_until;

namespace {

class AnalyticsBreakTest : public analyticstest::AnalyticsFixture {
 protected:
  // A service that answers 200 with a long page (as a service in front of a proxy or a landing
  // page may).
  AnalyticsBreakTest() {
    answer_type = "text/html";
    answer_body = QByteArray(100 * 1024, 'x');
  }
  int begin_sessions() { return int(sent_keys().count("begin_session")); }
};

// The service took the row (HTTP 200) but its answer is longer than the client's limit. Should:
// the row counts as sent (the answer is not read). Did: the send counted as failed, so the same
// row was sent again every 30 s for ever and the service counted the session again and again;
// nothing behind it was ever sent.
TEST_F(AnalyticsBreakTest, ALongSuccessfulAnswerResendsTheSameRowForEver) {
  tracking();
  ASSERT_TRUE(wait_until([&] { return begin_sessions() == 1; }, 10000));
  ASSERT_TRUE(wait_until([&] { return TznCountlyThread::waiting_for_ms() != 0; }, 10000));
  EXPECT_EQ(TznCountlyThread::waiting_for_ms(), 500) << "the accepted row was taken for a failure";
  for (int i = 0; i < 3; ++i) {
    now += 30000;
    wait_until([] { return false; }, 300);
  }
  EXPECT_EQ(begin_sessions(), 1);
}

}  // namespace
