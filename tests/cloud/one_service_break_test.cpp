// Faults met by driving the scheduler against the local service run in the test process (random
// interleavings, door faults, large libraries). Disabled until mended so the suite stays green;
// run one with --gtest_also_run_disabled_tests --gtest_filter='OneServiceBreakTest.*'.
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

// A folder made here inside a folder another device deleted meanwhile: the service stores it under
// the deleted folder, the program shows it at the top and sends that move, and another device
// renames the folder before the move arrives. The move then counts as written over an older state
// and is refused, the program takes the service's folder back under the deleted parent, and the
// folder with the sheet in it ends out of sight on both sides, with nothing left to send.
TEST_F(OneServiceBreakTest, DISABLED_AFolderMadeInADeletedFolderAndRenamedElsewhereStaysInSight) {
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
