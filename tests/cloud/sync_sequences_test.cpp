// Short sequences of changes on both sides, each the smallest form of a fault that the seeded
// random sequences (sync_random_test.cpp) met: after the passes have run on a healthy network,
// both sides must agree and hold everything the user made in sight.
#include <gtest/gtest.h>

#include <QDateTime>

#include "cloud/scheduler_fixture.h"

namespace {

using schedtest::row;
using testsupport::TestCloud;

class SyncSequencesTest : public schedtest::SchedulerFixture {
 protected:
  void add_synced_folder(const QString& id, const QString& parent = QString()) {
    cloud.server_put_folder({{"local_id", id}, {"name", "folder " + id}, {"primary_directory_local_id", parent}});
    db()->sync_groups(cloud.folders());
  }
  // Passes far enough apart that each one is due.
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
  static bool local_folder_live(const QString& folder) { return local_parent(folder) != QStringLiteral("<none>"); }
};

// A folder made here inside a folder that another device deleted meanwhile must not end under a
// parent that no side has any more: it and its sheets would be out of sight on every device. The
// same when the answer to its creation is lost and a list of the service settles it.
TEST_F(SyncSequencesTest, AFolderMadeInsideAFolderDeletedElsewhereStaysInSight) {
  start();
  for (const bool answer_lost : {false, true}) {
    SCOPED_TRACE(answer_lost ? "answer lost" : "answered");
    const QString top = answer_lost ? "f2" : "f1";
    add_synced_folder(top);
    cloud.server_delete_folder(top);
    const QString child = db()->new_group("child", "", top, 1, 0);
    const QString sheet = db()->new_sheet_with_group(child, false, 0, {}, "written in the child");
    sched->set_need_sync_groups_and_sheets();
    if (answer_lost) {
      // The service makes the folder under its deleted parent, the answer is lost, and the
      // folder list read at the next start settles the creation before it is sent again.
      cloud.lose_answer("directory");
      passes(1);
      ASSERT_TRUE(cloud.folder(child).has_value());
      sched->set_sync_groups_at_first();
    }
    passes(10);
    EXPECT_FALSE(local_folder_live(top));
    ASSERT_TRUE(cloud.folder(child).has_value());
    const QString parent_here = local_parent(child);
    const QString parent_there = cloud.folder(child)->value("primary_directory_local_id");
    EXPECT_EQ(parent_here, parent_there);
    EXPECT_TRUE(parent_here.isEmpty() || local_folder_live(parent_here)) << parent_here.toStdString();
    EXPECT_EQ(row(sheet).content, "written in the child");
    EXPECT_EQ(cloud.sheet(sheet)->value("content"), "written in the child");
  }
}

// A folder deleted here once its creation has gone stays deleted, whether the creation's answer
// arrives after the deletion or was lost before it: the service holds the folder either way.
TEST_F(SyncSequencesTest, AFolderDeletedAfterItsCreationWentStaysDeleted) {
  for (const bool answer_lost : {false, true}) {
    SCOPED_TRACE(answer_lost ? "answer lost" : "answer in flight");
    const QString folder = db()->new_group("short-lived", "", "", 1, 0);
    if (answer_lost)
      cloud.lose_answer("directory");
    else
      cloud.hold_answer("directory");
    if (!sched) start();
    advance(200);
    sched->on_timer();  // the folder pass sends the creation
    if (answer_lost)
      settle();
    else
      ASSERT_TRUE(cloud.wait_for_held_answer());
    ASSERT_TRUE(cloud.folder(folder).has_value());
    db()->mark_delete_groups({folder});
    sched->set_need_sync_groups_and_sheets();
    cloud.release_answer();
    settle();
    passes(10);
    EXPECT_FALSE(local_folder_live(folder));
    EXPECT_TRUE(db()->query("SELECT 1 FROM groups WHERE guid = ?", {folder}).isEmpty());
    EXPECT_EQ(cloud.folder(folder)->value("deleted"), "1");
  }
}

// A new sheet whose creation reached the service but whose answer was lost is held there: deleted
// here, alone or with its folder, it is deleted there by its id, or the next pull brings it back.
// One whose creation never left is only dropped here.
TEST_F(SyncSequencesTest, ANewSheetDeletedAfterItsCreationWentStaysDeleted) {
  struct Case {
    const char* folder;
    bool creation_sent;
    bool delete_folder;
  };
  const Case cases[] = {{"sheet_deleted", true, false}, {"folder_deleted", true, true}, {"never_sent", false, false}};
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    add_synced_folder(c.folder);
    sched->set_need_sync_groups_and_sheets();
    passes(3);
    const int creations = cloud.count("article");
    const QString sheet = db()->new_sheet_with_group(c.folder, false, 0, {}, "short-lived text");
    if (c.creation_sent) {
      cloud.lose_answer("article");
      sched->set_need_sync_groups_and_sheets();
      for (int i = 0; i < 5 && cloud.count("article") == creations; ++i) passes(1);
      settle();
      ASSERT_EQ(cloud.count("article"), creations + 1);
      ASSERT_TRUE(cloud.sheet(sheet).has_value());
    }
    if (c.delete_folder)
      db()->mark_delete_groups({c.folder});
    else
      db()->mark_delete_sheets({sheet});
    sched->set_need_sync_groups_and_sheets();
    passes(10);
    EXPECT_TRUE(db()->query("SELECT 1 FROM sheets WHERE guid = ?", {sheet}).isEmpty());
    if (c.creation_sent) {
      ASSERT_TRUE(cloud.sheet(sheet).has_value());
      EXPECT_EQ(cloud.sheet(sheet)->value("deleted"), "1");
    } else {
      EXPECT_FALSE(cloud.sheet(sheet).has_value());
      EXPECT_EQ(cloud.count("article"), creations);
    }
  }
}

// A new sheet whose creation reached the service without its answer, then deleted by another
// device (alone or with its folder): the creation sent again must not make it anew. What the
// user typed after the creation went, which the deletion never saw, stays as a new sheet.
TEST_F(SyncSequencesTest, ANewSheetDeletedElsewhereAfterItsCreationWentStaysDeleted) {
  struct Case {
    const char* folder;
    bool delete_folder;
    bool typed_after;
  };
  const Case cases[] = {{"sheet_deleted", false, false},
                        {"folder_deleted", true, false},
                        {"sheet_deleted_typed", false, true},
                        {"folder_deleted_typed", true, true}};
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    add_synced_folder(c.folder);
    sched->set_need_sync_groups_and_sheets();
    passes(3);
    const QString text = QStringLiteral("made in %1").arg(c.folder);
    const QString sheet = db()->new_sheet_with_group(c.folder, false, 0, {}, text);
    cloud.lose_answer("article");
    sched->set_need_sync_groups_and_sheets();
    for (int i = 0; i < 5 && !cloud.sheet(sheet); ++i) passes(1);
    ASSERT_TRUE(cloud.sheet(sheet).has_value());
    ASSERT_EQ(row(sheet).need_sync, SYNC_UPLOADING);
    const QString later = text + ", typed later";
    if (c.typed_after)
      ASSERT_EQ(db()->update_sheet_content(sheet, later, QDateTime::currentDateTime(), 0, 0), TznContentSave::saved);
    if (c.delete_folder)
      cloud.server_delete_folder(c.folder);
    else
      cloud.server_delete_sheet(sheet);
    sched->set_need_sync_single_sheet();
    passes(10);

    EXPECT_EQ(row(sheet).need_sync, -100) << "the row is still here";
    EXPECT_EQ(cloud.sheet(sheet)->value("deleted"), "1");
    QStringList here, there;
    for (const QString& t : schedtest::own_sheets())
      if (t.contains(text)) here << t;
    for (const QString& id : cloud.sheet_ids())
      if (cloud.sheet(id)->value("content").contains(text)) there << cloud.sheet(id)->value("content");
    if (c.typed_after) {
      ASSERT_EQ(here.size(), 1) << here.join(" | ").toStdString();
      EXPECT_TRUE(here[0].endsWith(later)) << here[0].toStdString();
      EXPECT_EQ(there, here);
    } else {
      EXPECT_TRUE(here.isEmpty()) << here.join(" | ").toStdString();
      EXPECT_TRUE(there.isEmpty()) << there.join(" | ").toStdString();
    }
  }
}

// A folder deleted here while another device, not knowing it yet, makes a folder inside it and a
// sheet there: the service cannot tell that sheet from one made long before, so it goes with the
// deleted folder. Both sides must then agree, and nothing may hang here in a folder that is gone.
TEST_F(SyncSequencesTest, ASheetMadeElsewhereInsideAFolderDeletedHereGoesWithItOnBothSides) {
  add_synced_folder("top");
  start();
  db()->mark_delete_groups({"top"});
  cloud.server_put_folder({{"local_id", "inner"}, {"name", "inner"}, {"primary_directory_local_id", "top"}});
  cloud.server_put_sheet("made-there", "inner", "text made there");
  sched->set_need_sync_groups_and_sheets();
  passes(10);
  EXPECT_FALSE(local_folder_live("top"));
  EXPECT_FALSE(local_folder_live("inner"));
  EXPECT_EQ(cloud.folder("top")->value("deleted"), "1");
  EXPECT_EQ(cloud.folder("inner")->value("deleted"), "1");
  EXPECT_EQ(cloud.sheet("made-there")->value("deleted"), "1");
  EXPECT_EQ(row("made-there").need_sync, -100);
  EXPECT_TRUE(db()->query("SELECT 1 FROM groups WHERE guid IN ('top', 'inner')").isEmpty());
}

// A new sheet edited after the folder pass read it for its creation but before it marked it
// uploading: the creation carries the older text, and the newer one must still go up.
TEST_F(SyncSequencesTest, ANewSheetEditedAsItsCreationIsReadKeepsTheNewerText) {
  add_new_sheet("n1", "first text");
  cloud.hold_answer("article");
  start();
  sched->on_timer();  // the folder pass reads the sheet and sends its creation
  ASSERT_TRUE(cloud.wait_for_held_answer());
  // The edit the user made in between, while the row was still new: a new sheet's text is not
  // marked changed, it goes up with the creation.
  db()->query("UPDATE sheets SET content = 'newer text' WHERE guid = 'n1'");
  cloud.release_answer();
  settle();
  passes(10);
  EXPECT_EQ(row("n1").content, "newer text");
  EXPECT_EQ(cloud.sheet("n1")->value("content").toStdString(), "newer text");
  EXPECT_EQ(cloud.count("article"), 1);
}

// A folder deleted here and by another device, which first moved a sheet out of it: whether the
// sheet lives or goes, both sides must say the same, and no row may stay marked deleted for ever.
TEST_F(SyncSequencesTest, AFolderDeletedOnBothSidesLeavesNoSheetHalfDeleted) {
  add_synced_folder("f1");
  add_synced_folder("f2");
  cloud.server_put_sheet("s1", "f1", "moved away there");
  insert_in_step("s1");
  cloud.server_put_sheet("s2", GROUP_INBOX, "moved here");
  insert_in_step("s2");
  cloud.server_move_sheet("s1", GROUP_INBOX);
  cloud.server_delete_folder("f1");
  // Here: a sheet moved and edited whose text the service refuses for a while, then the folder
  // deleted with the sheet it still shows.
  db()->update_sheets_group({"s2"}, "f2");
  db()->update_sheet_content("s2", "moved and edited here", QDateTime::currentDateTime(), 0, 0);
  db()->mark_delete_groups({"f1"});
  cloud.fail_http("article/update", 500, 3);
  start();
  passes(12);
  EXPECT_TRUE(db()->query("SELECT guid, need_sync FROM sheets WHERE need_sync < 0").isEmpty());
  EXPECT_TRUE(db()->query("SELECT guid FROM groups WHERE need_sync <> 0").isEmpty());
  const bool here = row("s1").need_sync >= 0, there = cloud.sheet("s1")->value("deleted") != "1";
  EXPECT_EQ(here, there);
  EXPECT_EQ(cloud.sheet("s2")->value("content").toStdString(), "moved and edited here");
}

// An emptying of the trash asked for while the network fails takes only what was in the trash
// then: a sheet trashed and edited afterwards stays, with its text, on both sides.
TEST_F(SyncSequencesTest, ASheetTrashedAndEditedAfterAnEmptyingWasAskedStays) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "old text");
  insert_in_step("s1");
  start();
  cloud.fail_http("rubbish/delete", 500, 3);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  passes(1);
  db()->update_sheet_group("s1", GROUP_TRASH, GROUP_INBOX, 0);
  cloud.fail_http("rubbish/delete", 500, 3);
  passes(2);
  db()->update_sheet_content("s1", "written in the trash", QDateTime::currentDateTime(), 0, 0);
  passes(12);
  EXPECT_EQ(row("s1").content, "written in the trash");
  ASSERT_TRUE(cloud.sheet("s1").has_value());
  EXPECT_EQ(cloud.sheet("s1")->value("deleted").toStdString(), "0");
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "written in the trash");
}

// A text written into a trashed sheet that another device changed meanwhile becomes a copy in
// the trash; made while an emptying of the trash waits, the copy is not emptied with it.
TEST_F(SyncSequencesTest, ACopyMadeInTheTrashWhileAnEmptyingWaitsIsNotEmptiedWithIt) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "old text");
  insert_in_step("s1");
  start();
  cloud.fail_http("rubbish/delete", 500, 2);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  passes(1);
  db()->update_sheet_group("s1", GROUP_TRASH, GROUP_INBOX, 0);
  cloud.server_edit_sheet("s1", "written there");
  db()->update_sheet_content("s1", "written in the trash", QDateTime::currentDateTime(), 0, 0);
  passes(12);
  EXPECT_EQ(row("s1").content, "written there");
  QStringList here, there;
  for (const TznStringArray& r : db()->query("SELECT guid FROM sheets WHERE need_sync >= 0 AND content LIKE ?",
                                             {"%written in the trash%"}))
    here << r[0];
  for (const QString& id : cloud.sheet_ids())
    if (cloud.sheet(id)->value("content").contains("written in the trash")) there << id;
  EXPECT_EQ(here.size(), 1);
  EXPECT_EQ(here, there);
}

// A sheet put back from the trash, after its move into the trash reached the service with the
// answer lost, must survive the emptying of the trash that follows.
TEST_F(SyncSequencesTest, ASheetPutBackAfterALostAnswerSurvivesTheEmptiedTrash) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "old text");
  insert_in_step("s1");
  start();
  db()->update_sheet_group("s1", GROUP_TRASH, GROUP_INBOX, 0);
  cloud.lose_answer("article/batch");
  passes(1);  // the service moved it into its trash; the answer never arrived
  ASSERT_EQ(cloud.sheet("s1")->value("directory_local_id"), GROUP_TRASH);
  db()->update_sheet_group("s1", GROUP_INBOX, 0);
  db()->update_sheet_content("s1", "kept", QDateTime::currentDateTime(), 0, 0);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  passes(12);
  EXPECT_EQ(row("s1").content, "kept");
  EXPECT_EQ(row("s1").folder, GROUP_INBOX);
  EXPECT_EQ(cloud.sheet("s1")->value("deleted").toStdString(), "0");
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "kept");
}

}  // namespace
