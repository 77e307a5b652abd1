// Synchronisation while the data disk is full: the store refuses a write that a pass needs, the
// user makes room, and synchronisation goes on where it stopped.
#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>

#include "cloud/scheduler_fixture.h"
#include "common/small_disk.h"
#include "foundation/utils.h"
#include "platform/sqlite3/sqlite3_wrapper.h"

namespace {

using schedtest::row;

class SyncFullDiskTest : public schedtest::SchedulerFixture {
 protected:
  // The store's folder on a small disk of its own, mounted before the store opens.
  SyncFullDiskTest() : disk(std::make_unique<testsupport::SmallDisk>(get_user_data_dir(), "2m")) {}
  void SetUp() override {
    if (!disk->mounted()) GTEST_SKIP() << "needs root to mount a small filesystem for the data folder";
    SchedulerFixture::SetUp();
  }
  // A tick as the running program makes it: an error that leaves the scheduler is caught and
  // logged by the application, and the program goes on.
  void guarded_tick() {
    try {
      sched->on_timer();
    } catch (const ESQLite3Error&) {
    }
    settle();
  }
  std::unique_ptr<testsupport::SmallDisk> disk;
};

// Shows: a token refresh whose new token the full store refuses leaves the scheduler inside its
// tick for good: after room is made, no pass runs again and an edit never reaches the service.
// Sound: the refresh is given up (the old token stays) and the next ticks run as before.
TEST_F(SyncFullDiskTest, DISABLED_ATokenRefreshOnAFullDiskDoesNotStopSynchronisation) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "base");
  insert_in_step("s1");
  cloud.set_validity(3600);  // the token runs out soon: the next check refreshes it
  start();
  advance(1);
  guarded_tick();  // asks how long the token lasts
  ASSERT_EQ(cloud.count("jwt/validity"), 1);
  ASSERT_TRUE(disk->fill());
  advance(1);
  guarded_tick();  // the refresh; its token cannot be stored
  ASSERT_EQ(cloud.count("jwt/refresh"), 1);
  disk->make_room();
  ASSERT_EQ(db()->update_sheet_content("s1", "typed after room was made", QDateTime::currentDateTime(), 0, 0),
            TznContentSave::saved);
  for (int i = 0; i < 30; ++i) {
    advance(1);
    guarded_tick();
  }
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "typed after room was made");
  EXPECT_EQ(row("s1").content_state, 0);
}

}  // namespace
