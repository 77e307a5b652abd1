// Faults met by driving the scheduler against the local service run in the test process (random
// interleavings, door faults, large libraries).
#include <gtest/gtest.h>

#include "cloud/scheduler_fixture.h"

namespace {

using schedtest::row;
using testsupport::TestCloud;

class OneServiceBreakTest : public schedtest::SchedulerFixture {
 protected:
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      advance(200);
      tick();
    }
  }
  static QString local_parent(const QString& folder) {
    const TznResults r = db()->query("SELECT parent_folder FROM groups WHERE guid = ? AND need_sync >= 0", {folder});
    return r.isEmpty() ? QStringLiteral("<none>") : r[0][0];
  }
  bool live_there(const QString& folder) const {
    const auto f = cloud.folder(folder);
    return f && f->value("deleted") == QLatin1String("0");
  }
};

// A folder made here inside a folder another device deleted meanwhile, renamed by another device
// before the program's next pass: it must end at a live place, the same on both sides, with its
// sheet in it (a move of it to the top written over the older state would be refused, and taking
// the service's folder back under the deleted parent put it out of sight on both sides).
TEST_F(OneServiceBreakTest, AFolderMadeInADeletedFolderAndRenamedElsewhereStaysInSight) {
  start();
  cloud.server_put_folder({{"local_id", "gone"}, {"name", "folder gone"}, {"primary_directory_local_id", ""}});
  db()->sync_groups(cloud.folders());
  cloud.server_delete_folder("gone");
  const QString child = db()->new_group("child", "", "gone", 1, 0);
  const QString sheet = db()->new_sheet_with_group(child, false, 0, {}, "written in the child");
  sched->set_need_sync_groups_and_sheets();
  advance(200);
  tick();  // the creation goes; the service stores the folder under the deleted one
  ASSERT_TRUE(cloud.folder(child).has_value());
  // Another device renames it before the program's next pass.
  cloud.server_put_folder({{"local_id", child}, {"name", "renamed there"}});
  passes(10);

  const QString here = local_parent(child);
  const QString there = cloud.folder(child)->value("primary_directory_local_id");
  EXPECT_EQ(here, there);
  EXPECT_TRUE(here.isEmpty() || local_parent(here) != QLatin1String("<none>"))
      << "the folder hangs here under a folder that is gone: " << here.toStdString();
  EXPECT_TRUE(there.isEmpty() || live_there(there))
      << "the folder hangs on the service under a folder that is gone: " << there.toStdString();
  EXPECT_EQ(row(sheet).folder, child);
  EXPECT_EQ(cloud.sheet(sheet)->value("content"), "written in the child");
}

}  // namespace
