// Folder and sheet rows over a real store file: ranks, change marks, moves, markers, purges,
// conflict copies and searches.
#include <gtest/gtest.h>

#include <QDateTime>

#include "store/db.h"
#include "store/group.h"
#include "store/library_ids.h"
#include "store/sheet.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

TEST_F(StoreTest, NewSheetGoesToTheTopOrAfterItsReference) {
  const QString a = add_folder("A");
  EXPECT_EQ(row(db()->new_sheet_with_group(a, false, 0, {}, "x")).rank, -1);  // empty folder

  const QString b = add_folder("B");
  add_sheet("low", b, 200, 0);
  EXPECT_EQ(row(db()->new_sheet_with_group(b, false, 0, {}, "x")).rank, 199);

  const QString c = add_folder("C");
  add_sheet("r5", c, 5, 0);
  add_sheet("r6", c, 6, 0);
  add_sheet("r7new", c, 7, 2);
  add_sheet("gone", c, 8, -3);
  const QString added = db()->new_sheet_with_group(c, true, 5, "r5", "x");
  EXPECT_EQ(row(added).rank, 6);
  EXPECT_EQ(row(added).need_sync, 2);
  EXPECT_EQ(row("r5").rank, 5);
  EXPECT_EQ(row("r6").rank, 7);
  EXPECT_EQ(row("r6").need_sync, 1);  // in step -> changed
  EXPECT_EQ(row("r7new").rank, 8);
  EXPECT_EQ(row("r7new").need_sync, 2);  // new stays new
  EXPECT_EQ(row("gone").rank, 8);         // a deleted marker is never touched
  EXPECT_EQ(row("gone").need_sync, -3);
}

TEST_F(StoreTest, ContentSaveMarksByState) {
  const QString f = add_folder("F");
  add_sheet("new", f, 0, 2);
  add_sheet("step", f, 1, 0);
  add_sheet(GUIDE_SHEET_GUIDS[0], GROUP_INTRODUCTION, 0, 0);
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_FALSE(db()->update_sheet_content("new", "n", now, 1, 2));
  EXPECT_FALSE(db()->update_sheet_content("step", "s", now, 1, 2));
  EXPECT_FALSE(db()->update_sheet_content(GUIDE_SHEET_GUIDS[0], "g", now, 1, 2));
  EXPECT_EQ(row("new").need_sync_content, 0);
  EXPECT_EQ(row("step").need_sync_content, 1);
  EXPECT_EQ(row(GUIDE_SHEET_GUIDS[0]).need_sync_content, 0);
  EXPECT_EQ(row("step").content, "s");
}

TEST_F(StoreTest, EditOfAnUndownloadedSheetMakesAConflictCopy) {
  const QString f = add_folder("F");
  add_sheet("waiting", f, 4, 0, 2);
  add_sheet("above", f, 5, 0);
  add_sheet("fresh", f, 6, 2);
  EXPECT_TRUE(db()->update_sheet_content("waiting", "my text", QDateTime::currentDateTime(), 0, 0));

  const Row placeholder = row("waiting");
  EXPECT_EQ(placeholder.rank, 4);
  EXPECT_EQ(placeholder.need_sync, 0);
  EXPECT_EQ(placeholder.need_sync_content, 2);
  EXPECT_TRUE(placeholder.content.isEmpty());

  const QString copy_id = only_other_sheet_in(f, {"waiting", "above", "fresh"});
  const Row copy = row(copy_id);
  EXPECT_EQ(copy.need_sync, 2);
  EXPECT_EQ(copy.need_sync_content, 0);
  EXPECT_EQ(copy.rank, 6);  // the old rank + 2
  EXPECT_TRUE(copy.content.startsWith("%% ")) << copy.content.toStdString();
  EXPECT_TRUE(copy.content.endsWith("\n\nmy text"));
  EXPECT_FALSE(copy.content.contains("#device"));
  EXPECT_FALSE(copy.content.contains("#time"));
  EXPECT_EQ(row("above").rank, 6);
  EXPECT_EQ(row("above").need_sync, 1);
  EXPECT_EQ(row("fresh").rank, 7);
  EXPECT_EQ(row("fresh").need_sync, 2);
}

TEST_F(StoreTest, FolderFieldsMarkOnlyFoldersInStep) {
  add_folder_row("step", "", 0, 0);
  add_folder_row("new", "", 0, 2);
  db()->update_group_title("step", "T");
  db()->update_group_title("new", "T");
  EXPECT_EQ(folder_state("step"), 1);
  EXPECT_EQ(folder_state("new"), 2);
  add_folder_row("quiet", "", 0, 0);
  db()->update_group_expanded("quiet", true);
  db()->update_group_selected("quiet", true);
  db()->update_group_cur_sheet("quiet", "a,b");
  EXPECT_EQ(folder_state("quiet"), 0);
}

TEST_F(StoreTest, MovingSeveralSheetsToTheTop) {
  struct Case { QStringList order; QMap<QString, int> ranks; };
  const Case cases[] = {
      {{"b1", "a1", "a2"}, {{"b1", 10}, {"a1", 7}, {"a2", 8}}},
      {{"a1", "b1", "a2"}, {{"a1", 7}, {"b1", 8}, {"a2", 9}}},
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM sheets");
    add_sheet("a1", "A", 1, 0);
    add_sheet("a2", "A", 2, 2);
    add_sheet("b1", "B", 10, 0);
    EXPECT_TRUE(db()->update_sheets_group(c.order, "B"));
    for (auto it = c.ranks.begin(); it != c.ranks.end(); ++it) {
      EXPECT_EQ(row(it.key()).folder, "B") << it.key().toStdString();
      EXPECT_EQ(row(it.key()).rank, it.value()) << c.order.join(",").toStdString() << " " << it.key().toStdString();
    }
    EXPECT_EQ(row("a2").need_sync, 2);
    EXPECT_EQ(row("a1").need_sync, 1);
  }
  EXPECT_FALSE(db()->update_sheets_group({"b1"}, "B"));
}

TEST_F(StoreTest, TrashAndPutBack) {
  add_sheet("s", "A", 3, 0);
  add_sheet("t", GROUP_TRASH, -4, 0);
  add_sheet("x", "A", 3, 2);
  db()->update_sheet_group("s", GROUP_TRASH, "A", 3);
  EXPECT_EQ(row("s").folder, GROUP_TRASH);
  EXPECT_EQ(row("s").rank, -5);
  EXPECT_EQ(row("s").original_folder, "A");
  EXPECT_EQ(row("s").original_rank, 3);
  db()->update_sheet_group("s", "A", 3);  // back at its rank: "x" makes room
  EXPECT_EQ(row("s").folder, "A");
  EXPECT_EQ(row("s").rank, 3);
  EXPECT_EQ(row("x").rank, 4);
  EXPECT_EQ(row("x").need_sync, 2);
}

TEST_F(StoreTest, DeleteMarkersAndPurges) {
  add_sheet("new", "A", 0, 2);
  add_sheet("old", "A", 1, 0);
  db()->mark_delete_sheets({"new", "old"});
  EXPECT_FALSE(exists("new"));
  EXPECT_EQ(row("old").need_sync, -3);
  EXPECT_EQ(db()->get_single_sheet("old"), nullptr);
  EXPECT_EQ(db()->get_unsynced_deleted_sheets(), QStringList{"old"});
  db()->real_delete_sheets({"old"});
  EXPECT_FALSE(exists("old"));
}

TEST_F(StoreTest, EmptyingTheTrashKeepsTheTrashFolder) {
  add_folder_row(GROUP_TRASH, "", 0, 0, /*can_delete=*/false);
  add_folder_row("inside", GROUP_TRASH, 0, 0);
  add_folder_row("inside_new", GROUP_TRASH, 0, 2);
  add_sheet("s_old", "inside", 0, 0);
  add_sheet("s_new", "inside_new", 0, 2);
  add_sheet("s_top", GROUP_TRASH, 0, 1);
  db()->empty_trash(true);
  EXPECT_EQ(folder_state(GROUP_TRASH), 0);
  EXPECT_EQ(folder_state("inside"), -2);
  EXPECT_EQ(folder_state("inside_new"), kNoRow);
  EXPECT_EQ(row("s_old").need_sync, -2);
  EXPECT_EQ(row("s_top").need_sync, -2);
  EXPECT_FALSE(exists("s_new"));
  EXPECT_EQ(db()->load_info("sel_trash"), "1");
  EXPECT_EQ(db()->load_info("exp_trash"), "1");

  // Only what a request confirmed is purged.
  const TznDeletedRows sent = db()->snapshot_deleted_rows(true);
  add_folder_row("later", GROUP_TRASH, 0, -2);
  db()->real_delete_groups(true, &sent);
  EXPECT_EQ(folder_state("inside"), kNoRow);
  EXPECT_FALSE(exists("s_old"));
  EXPECT_EQ(folder_state("later"), -2);
}

TEST_F(StoreTest, LoopingParentChainsEnd) {
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  add_folder_row("p", "q", 0, 0);
  add_folder_row("q", "p", 0, 0);
  add_folder_row("t1", GROUP_TRASH, 0, 0);
  add_folder_row("t2", "t1", 0, 0);
  add_folder_row("t1b", "t2", 0, 0);
  db()->query("UPDATE groups SET parent_folder = 't2' WHERE guid = 't1'");  // t1 -> t2 -> t1
  db()->query("UPDATE groups SET parent_folder = '1' WHERE guid = 't1b'");
  QStringList trashed;
  db()->get_all_trashed_group_guids(trashed);
  db()->mark_delete_groups({"p"});
  EXPECT_EQ(folder_state("p"), -1);
  EXPECT_EQ(folder_state("q"), -1);
  QList<TznSheet*> sheets;
  db()->load_all_sheets(true, sheets);  // the recursive trash query ends too
  qDeleteAll(sheets);
}

TEST_F(StoreTest, LoadAllAndSearch) {
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  add_folder_row("deep", GROUP_TRASH, 0, 0);
  add_sheet("plain", "A", 0, 0, 0, "nothing here");
  add_sheet("quoted", "A", 0, 0, 0, "it's \"50%\" of C:\\path");
  add_sheet("trashed", "deep", 0, 0, 0, "it's \"50%\" of C:\\path");
  add_sheet(GUIDE_SHEET_GUIDS[2], GROUP_INTRODUCTION, 0, 0, 0, "guide it's");
  struct Case { bool guide; QString keyword; QStringList expected; };
  const Case cases[] = {
      {false, "", {"plain", "quoted"}},
      {true, "", {"plain", "quoted", GUIDE_SHEET_GUIDS[2]}},
      {false, "\"50%\" of C:\\", {"quoted"}},
      {true, "IT'S", {"quoted", GUIDE_SHEET_GUIDS[2]}},
      {false, "'; DROP TABLE sheets; --", {}},
  };
  for (const Case& c : cases) {
    QList<TznSheet*> list;
    db()->load_all_sheets(c.guide, list, c.keyword);
    QStringList ids;
    for (TznSheet* s : list) ids << s->guid();
    qDeleteAll(list);
    ids.sort();
    QStringList expected = c.expected;
    expected.sort();
    EXPECT_EQ(ids, expected) << c.keyword.toStdString();
  }
}

TEST_F(StoreTest, SheetOrdersOfAFolder) {
  add_sheet("s1", "A", 2, 0, 0, "b", 100, 300);
  add_sheet("s2", "A", 1, 0, 0, "a", 200, 100);
  add_sheet("s3", "A", 3, 0, 0, "\xF0\x9F\x98\x80", 300, 200);  // above every BMP character
  add_sheet("s4", "A", 4, 0, 0, "\xEF\xBC\xA1", 50, 50);         // U+FF21
  struct Case { int sort_type; QStringList expected; };
  const Case cases[] = {
      {0, {"s2", "s1", "s3", "s4"}},
      {1, {"s2", "s1", "s4", "s3"}},  // code-point order of the text
      {2, {"s1", "s3", "s2", "s4"}},
      {3, {"s3", "s2", "s1", "s4"}},
  };
  for (const Case& c : cases) {
    QList<TznSheet*> list;
    db()->load_sheets_of_group("A", c.sort_type, list);
    QStringList ids;
    for (TznSheet* s : list) ids << s->guid();
    qDeleteAll(list);
    EXPECT_EQ(ids, c.expected) << c.sort_type;
  }
}

}  // namespace
