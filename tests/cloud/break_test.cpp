// Faults found by probing the synchronisation scheduler against the local service; disabled until
// mended so the suite stays green.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/scheduler_fixture.h"
#include "common/test_cloud.h"
#include "store/db.h"
#include "store/library_ids.h"

namespace {

using testsupport::TestCloud;

class SchedulerBreakTest : public schedtest::SchedulerFixture {};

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
