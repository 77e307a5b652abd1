// Faults of the door in front of the local service in the test process (its log and its held
// answers).
#include <gtest/gtest.h>

#include <thread>

#include "cloud/https_setup.h"
#include "common/test_cloud.h"

namespace {

using testsupport::TestCloud;

// The log is cleared while an answer is held back; the next request takes the first place in
// the log, and the held answer, once sent, must not be written over that request's answer.
TEST(OneServiceDoorBreakTest, AnAnswerHeldWhileTheLogIsClearedIsLoggedOnItsOwnRequest) {
  TestCloud cloud;
  cloud.configure_client();
  cloud.hold_answer(QStringLiteral("getkey"));
  QByteArray held_body;
  std::thread first([&] { https_get(cloud.api_base() + QStringLiteral("/api/v1/getkey"), "Vello/WIN", 1 << 20, held_body); });
  ASSERT_TRUE(cloud.wait_for_held_answer());
  cloud.clear_log();
  QByteArray page;
  ASSERT_TRUE(https_get(cloud.base() + QStringLiteral("/privacy"), "Vello/WIN", 1 << 20, page));
  cloud.release_answer();
  first.join();
  EXPECT_EQ(held_body, "0");
  const auto privacy = cloud.requests_for(QStringLiteral("/privacy"));
  ASSERT_EQ(privacy.size(), 1);
  EXPECT_EQ(privacy[0].answer, page) << "the privacy request is logged with the answer "
                                     << privacy[0].answer.left(80).toStdString();
}

// A held answer is the answer the request would have had: a standing answer set for the request
// (a profile, the update check's build) is still the one sent once the hold is released.
TEST(OneServiceDoorBreakTest, AHeldAnswerIsTheStandingAnswer) {
  TestCloud cloud;
  cloud.configure_client();
  cloud.set_latest_build(QStringLiteral("4242"));
  QByteArray body;
  ASSERT_TRUE(https_get(cloud.api_base() + QStringLiteral("/api/v1/getkey"), "Vello/WIN", 1 << 20, body));
  ASSERT_EQ(body, "4242");
  cloud.hold_answer(QStringLiteral("getkey"));
  std::thread held([&] { https_get(cloud.api_base() + QStringLiteral("/api/v1/getkey"), "Vello/WIN", 1 << 20, body); });
  ASSERT_TRUE(cloud.wait_for_held_answer());
  cloud.release_answer();
  held.join();
  EXPECT_EQ(body, "4242");
}

}  // namespace
