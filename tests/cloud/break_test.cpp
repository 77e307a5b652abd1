// Faults found by probing the synchronisation scheduler against the fake service; disabled until
// mended so the suite stays green.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "cloud/api_scheduler.h"
#include "common/fake_cloud.h"
#include "common/test_support.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using testsupport::FakeCloud;
using testsupport::wait_until;

class SchedulerBreakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.configure_client();
    ASSERT_TRUE(db()->working());
    plat::set_tick_source([this] { return m_now; });
    user_mgr()->save_token(QString::fromLatin1(FakeCloud::kToken));
  }
  void TearDown() override {
    sched.reset();
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    free_sheet_model();
    free_group_tree();
    plat::set_tick_source({});
  }
  void settle() {
    ASSERT_TRUE(wait_until(
        [this] {
          return sched->running_workers() == 0 && !sched->passes_running() && sched->syncing_sheet_content() == 0 &&
                 !sheet_model()->loading() && !group_tree()->loading_groups();
        },
        20000));
    QCoreApplication::processEvents();
  }
  void tick() {
    sched->on_timer();
    settle();
  }
  void advance(qint64 secs) { m_now += secs * 1000; }

  FakeCloud cloud;
  qint64 m_now = 5'000'000;
  std::unique_ptr<TznAPIScheduler> sched;
};

// Should keep the synchronised folders, and a rename made here and not yet sent, when the service
// answers a folder's creation with an empty list: that answer does not say they were deleted.
TEST_F(SchedulerBreakTest, EmptyAnswerToFolderCreationKeepsTheOtherFolders) {
  cloud.server_put_folder({{"local_id", "brk_kept"}, {"name", "Kept"}});
  db()->sync_groups(cloud.folders());
  ASSERT_EQ(db()->query("SELECT 1 FROM groups WHERE guid = 'brk_kept'").size(), 1);
  sched = std::make_unique<TznAPIScheduler>(false);
  advance(10);
  tick();
  // Renamed here (not sent yet), then a new folder is made.
  db()->query("UPDATE groups SET title = 'Renamed here', need_sync = 1 WHERE guid = 'brk_kept'");
  db()->new_group("fresh", "", "", 1, 0);
  cloud.answer_envelope("directory", 200, "success", nlohmann::json::array());
  advance(200);
  tick();
  ASSERT_GE(cloud.count("directory"), 1);
  EXPECT_EQ(db()->query("SELECT 1 FROM groups WHERE guid = 'brk_kept'").size(), 1)
      << "the folder the service still holds was deleted here";
  for (int i = 0; i < 4; ++i) {
    advance(200);
    tick();
  }
  const TznResults title = db()->query("SELECT title FROM groups WHERE guid = 'brk_kept'");
  ASSERT_EQ(title.size(), 1);
  EXPECT_EQ(title[0].value(0), "Renamed here") << "the rename made here was lost";
  EXPECT_EQ(cloud.folder("brk_kept")->value("name"), "Renamed here");
}

}  // namespace
