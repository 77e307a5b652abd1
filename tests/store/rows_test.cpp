// Folder and sheet rows over a real store file: ranks, change marks, moves, markers, purges,
// conflict copies and searches.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <memory>

#include "foundation/utils.h"
#include "store/db.h"
#include "store/group.h"
#include "store/library_ids.h"
#include "store/sheet.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

// A lower rank stands nearer the top. Without a reference the new sheet gets one less than the
// folder's lowest rank (200 gives 199, an empty folder -1); with one it gets the reference's rank
// plus one, and the live rows from there on move down by one.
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
  // The sheet goes after r5 and takes 5 + 1 = 6, so r6 moves from 6 to 7 and r7new from 7 to 8.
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

  // Rows sharing the reference's rank make room too, except the reference itself.
  const QString d = add_folder("D");
  add_sheet("ref", d, 5, 0);
  add_sheet("twin", d, 5, 0);
  add_sheet("twin_new", d, 5, 2);
  add_sheet("next", d, 6, 0);
  // The reference is told apart by its id, since ref and twin both have rank 5. Only ref stays
  // there; twin and twin_new move to 6, the rank the new sheet also gets, and next goes from 6 to
  // 7.
  EXPECT_EQ(row(db()->new_sheet_with_group(d, true, 5, "ref", "x")).rank, 6);
  EXPECT_EQ(row("ref").rank, 5);
  EXPECT_EQ(row("ref").need_sync, 0);
  EXPECT_EQ(row("twin").rank, 6);
  EXPECT_EQ(row("twin").need_sync, 1);
  EXPECT_EQ(row("twin_new").rank, 6);
  EXPECT_EQ(row("twin_new").need_sync, 2);
  EXPECT_EQ(row("next").rank, 7);
}

TEST_F(StoreTest, ContentSaveMarksByState) {
  const QString f = add_folder("F");
  add_sheet("new", f, 0, 2);
  add_sheet("step", f, 1, 0);
  add_sheet(GUIDE_SHEET_GUIDS[0], GROUP_INTRODUCTION, 0, 0);
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_EQ(db()->update_sheet_content("new", "n", now, 1, 2), TznContentSave::saved);
  EXPECT_EQ(db()->update_sheet_content("step", "s", now, 1, 2), TznContentSave::saved);
  EXPECT_EQ(db()->update_sheet_content(GUIDE_SHEET_GUIDS[0], "g", now, 1, 2), TznContentSave::saved);
  // A row still to be created (need_sync 2) gets no separate content mark, a row in step gets mark
  // 1, and a guide sheet stores its text without being marked for upload.
  EXPECT_EQ(row("new").need_sync_content, 0);
  EXPECT_EQ(row("step").need_sync_content, 1);
  EXPECT_EQ(row(GUIDE_SHEET_GUIDS[0]).need_sync_content, 0);
  EXPECT_EQ(row("step").content, "s");
}

TEST_F(StoreTest, EditOfAnUndownloadedSheetMakesAConflictCopy) {
  const QString f = add_folder("F");
  // The last argument sets need_sync_content to 2: the service's text has not arrived yet, so
  // typed text must not be stored in this row as if it replaced that text.
  add_sheet("waiting", f, 4, 0, 2);
  add_sheet("above", f, 5, 0);
  add_sheet("fresh", f, 6, 2);
  // Taken before the save, as a lower bound for the time the placeholder receives.
  const qint64 start = QDateTime::currentSecsSinceEpoch();
  EXPECT_EQ(db()->update_sheet_content("waiting", "my text", QDateTime::currentDateTime(), 0, 0),
            TznContentSave::conflict_copy);

  // The original row keeps its place and its content mark 2 and stays empty, so its text is still
  // due to be fetched; the typed text lives only in the copy.
  const Row placeholder = row("waiting");
  EXPECT_EQ(placeholder.rank, 4);
  EXPECT_EQ(placeholder.need_sync, 0);
  EXPECT_EQ(placeholder.need_sync_content, 2);
  EXPECT_TRUE(placeholder.content.isEmpty());

  // The copy's id is generated during the save, so it is found by ruling out the known sheets of
  // the folder.
  const QString copy_id = only_other_sheet_in(f, {"waiting", "above", "fresh"});
  const Row copy = row(copy_id);
  EXPECT_EQ(copy.need_sync, 2);
  EXPECT_EQ(copy.need_sync_content, 0);
  EXPECT_EQ(copy.rank, 6);  // the old rank + 2
  EXPECT_TRUE(copy.content.startsWith("%% ")) << copy.content.toStdString();
  EXPECT_TRUE(copy.content.endsWith("\n\nmy text"));
  // The copy's heading names the device and the time; either of these marks left in the text would
  // mean that a substitution was missed.
  EXPECT_FALSE(copy.content.contains("#device"));
  EXPECT_FALSE(copy.content.contains("#time"));
  // The rows after the placeholder move down by one, above from 5 to 6 and fresh from 6 to 7, so
  // above ends on the same rank as the copy.
  EXPECT_EQ(row("above").rank, 6);
  EXPECT_EQ(row("above").need_sync, 1);
  EXPECT_EQ(row("fresh").rank, 7);
  EXPECT_EQ(row("fresh").need_sync, 2);
  // The placeholder carries the time of the edit; the copy keeps the row's times.
  EXPECT_GE(times("waiting").second, start);
  EXPECT_EQ(times(copy_id), (std::pair<qint64, qint64>(1000, 1000)));
}

TEST_F(StoreTest, ConflictCopyOfTheStoredText) {
  add_sheet("s", "F", 2, 1, 1, "stored", 1000, 5000);
  // With an empty text the copy is made from the stored content, not from nothing.
  db()->process_conflict("s", "");
  const QString copy_id = only_other_sheet_in("F", {"s"});
  // Repeats the fallback for a machine without a name, so the expected heading holds there as
  // well.
  QString device = get_computer_name();
  if (device.isEmpty()) device = "My PC";
  // The time is formatted with the machine's own locale, so the expected text is built at run time
  // instead of being written out.
  EXPECT_EQ(row(copy_id).content, "%% Copy of the sheet edited on \"" + device + "\" on " +
                                      QLocale().toString(from_unix_time(5000), QLocale::ShortFormat) + "\n\nstored");
  EXPECT_EQ(row(copy_id).rank, 4);
  EXPECT_EQ(row(copy_id).version, 0);
  EXPECT_EQ(times(copy_id), (std::pair<qint64, qint64>(1000, 5000)));
  const Row placeholder = row("s");
  EXPECT_EQ(placeholder.rank, 2);
  EXPECT_EQ(placeholder.original_rank, 2);
  // The row started with 1 in both marks. Its unsent changes now live in the copy, so the row
  // counts as in step and only waits for its text.
  EXPECT_EQ(placeholder.need_sync, 0);
  EXPECT_EQ(placeholder.need_sync_content, 2);
  EXPECT_EQ(times("s"), (std::pair<qint64, qint64>(1000, 5000)));  // the edit's time is the stored one
  // An id without a row is ignored: no placeholder is created for it.
  db()->process_conflict("missing", "x");
  EXPECT_FALSE(exists("missing"));
}

TEST_F(StoreTest, FolderFieldsMarkOnlyFoldersInStep) {
  struct Setter { const char* column; const char* value; void (*set)(const QString&); };
  // The column text is put into a SELECT as it stands, so it may be an expression. The last entry
  // checks four columns at once: parent p, original parent q, rank 9 and original rank 4 read as
  // "pq94".
  const Setter setters[] = {
      {"title", "T", [](const QString& g) { db()->update_group_title(g, "T"); }},
      {"icon", "i", [](const QString& g) { db()->update_group_icon(g, "i"); }},
      {"sort_type", "2", [](const QString& g) { db()->update_group_sort_type(g, 2); }},
      {"rank", "9", [](const QString& g) { db()->update_group_rank(g, 9); }},
      {"parent_folder || original_parent || rank || original_rank", "pq94",
       [](const QString& g) { db()->update_group_parent(g, "p", 9, "q", 4); }},
  };
  // Only a folder in step turns into a changed one. A new folder must remain a creation, and a
  // deletion marker must not turn back into a live row. The value itself is written in all four
  // states.
  const int states[][2] = {{0, 1}, {1, 1}, {2, 2}, {-1, -1}};  // from, to
  for (const Setter& s : setters) {
    for (const auto& st : states) {
      // Leaves a single row per round, so the unfiltered SELECT below can only read the folder
      // just changed.
      db()->query("DELETE FROM groups");
      add_folder_row("g", "", 0, st[0]);
      s.set("g");
      EXPECT_EQ(folder_state("g"), st[1]) << s.column << " from " << st[0];
      EXPECT_EQ(db()->query(QStringLiteral("SELECT ") + s.column + " FROM groups")[0][0], s.value) << s.column;
    }
    // A setter only updates: an unknown id must not create a row.
    s.set("missing");
    EXPECT_EQ(folder_state("missing"), kNoRow);
  }
  // Expansion, selection and the remembered sheets are saved without marking the folder for
  // synchronisation.
  add_folder_row("quiet", "", 0, 0);
  db()->update_group_expanded("quiet", true);
  db()->update_group_selected("quiet", true);
  db()->update_group_cur_sheet("quiet", "a,b");
  EXPECT_EQ(folder_state("quiet"), 0);
}

// Each way of changing a sheet's rank or folder marks a sheet in step as changed, while a creation
// keeps its own mark.
TEST_F(StoreTest, SheetMovesMarkUnlessNew) {
  struct Setter { const char* name; void (*set)(const QString&); };
  const Setter setters[] = {
      {"rank", [](const QString& s) { db()->update_sheet_rank(s, 9); }},
      {"trash", [](const QString& s) { db()->update_sheet_group(s, GROUP_TRASH, "A", 0); }},
      {"at rank", [](const QString& s) { db()->update_sheet_group(s, "B", 4); }},
      {"to top", [](const QString& s) { db()->update_sheets_group({s}, "B"); }},
  };
  // A sheet whose creation was sent (3) goes again as a creation, in its new place.
  const int states[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};  // from, to
  for (const Setter& s : setters) {
    for (const auto& st : states) {
      db()->query("DELETE FROM sheets");
      // The sheet starts in A so that each folder change is a real one; update_sheets_group
      // reports false and does nothing for a sheet already in the target.
      add_sheet("s", "A", 0, st[0]);
      s.set("s");
      EXPECT_EQ(row("s").need_sync, st[1]) << s.name << " from " << st[0];
    }
  }
  db()->query("DELETE FROM sheets");
  add_sheet("s", "A", 0, 0);
  // The position inside a sheet is saved without marking the row.
  db()->update_sheet_pos("s", 5, 6);
  EXPECT_EQ(row("s").need_sync, 0);
}

TEST_F(StoreTest, ReadsFillEveryField) {
  // The numbers all differ, so a field filled from the wrong column shows up. version is 5 and
  // version_content 8, which tells the two sequence numbers apart.
  db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, version, pos, create_time, "
              "update_time, need_sync, need_sync_content, content, scroll_pos, version_content) "
              "VALUES ('s', 'F', 'O', 3, 4, 5, 6, 1000, 2000, 0, 2, 'text', 7, 8)");
  // The caller owns the returned object.
  std::unique_ptr<TznSheet> s(db()->get_single_sheet("s"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->group(), "F");
  EXPECT_EQ(s->original_group(), "O");
  EXPECT_EQ(s->rank(), 3);
  EXPECT_EQ(s->original_rank(), 4);
  EXPECT_EQ(s->pos(), 6);
  EXPECT_EQ(s->scroll_pos(), 7);
  EXPECT_EQ(s->version(), 8);  // the content's sequence number
  EXPECT_EQ(s->create_time(), from_unix_time(1000));
  EXPECT_EQ(s->update_time(), from_unix_time(2000));
  // Readiness follows the content mark 2, not the text: the row does hold "text".
  EXPECT_FALSE(s->content_ready());
  EXPECT_EQ(s->content(), "text");

  db()->query("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, expanded, "
              "create_time, update_time, icon, selected, original_rank, cur_sheet, need_sync) "
              "VALUES ('g', 'P', 'OP', 'Title', 2, 5, 0, 1, 1000, 2000, 'ic', 0, 6, 'a,b', 0)");
  // The list receives plain pointers that the caller must delete, hence the unique_ptr below.
  QList<TznGroup*> groups;
  ASSERT_EQ(db()->load_groups(groups), 1);
  std::unique_ptr<TznGroup> g(groups[0]);
  EXPECT_EQ(g->guid(), "g");
  EXPECT_EQ(g->parent_guid(), "P");
  EXPECT_EQ(g->original_parent(), "OP");
  EXPECT_EQ(g->title(), "Title");
  EXPECT_EQ(g->sort_type(), 2);
  EXPECT_EQ(g->rank(), 5);
  EXPECT_EQ(g->original_rank(), 6);
  EXPECT_FALSE(g->can_delete());
  // expanded is 1 and selected 0, so a mix-up of the two would be noticed.
  EXPECT_TRUE(g->expanded());
  EXPECT_FALSE(g->selected());
  EXPECT_EQ(g->icon(), "ic");
  EXPECT_EQ(g->cur_sheet_guid(), "a,b");
}

TEST_F(StoreTest, MovingSeveralSheetsToTheTop) {
  struct Case { QStringList order; QMap<QString, int> ranks; };
  // B's lowest rank is 10 and three sheets are given, so the numbering starts at 10 - 3 = 7. In
  // the first order b1 comes first, keeps 10 and uses up no number, leaving 7 and 8 for a1 and a2.
  // In the second it follows a1 and is numbered in turn: 7, 8, 9.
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
  // b1 is already in B, so nothing moves and the result is false.
  EXPECT_FALSE(db()->update_sheets_group({"b1"}, "B"));
}

TEST_F(StoreTest, TrashAndPutBack) {
  add_sheet("s", "A", 3, 0);
  add_sheet("t", GROUP_TRASH, -4, 0);
  add_sheet("x", "A", 3, 2);
  // This form takes the folder and rank to return to and picks the place in the trash itself: on
  // top, at -4 - 1 = -5. The form with three arguments, used for the way back, takes the target
  // rank.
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
  // A sheet the service never received is removed at once. One it knows stays as a marker with -3,
  // because its deletion still has to be sent.
  db()->mark_delete_sheets({"new", "old"});
  EXPECT_FALSE(exists("new"));
  EXPECT_EQ(row("old").need_sync, -3);
  // Ordinary reads do not return a marker, though the row is still in the table.
  EXPECT_EQ(db()->get_single_sheet("old"), nullptr);
  EXPECT_EQ(db()->get_unsynced_deleted_sheets(), QStringList{"old"});
  // Removes the marker itself, the step for when the deletion no longer has to be sent.
  db()->real_delete_sheets({"old"});
  EXPECT_FALSE(exists("old"));
}

TEST_F(StoreTest, EmptyingTheTrashKeepsTheTrashFolder) {
  // can_delete is false here, which keeps the folder itself while its contents go.
  add_folder_row(GROUP_TRASH, "", 0, 0, /*can_delete=*/false);
  add_folder_row("inside", GROUP_TRASH, 0, 0);
  add_folder_row("inside_new", GROUP_TRASH, 0, 2);
  add_sheet("s_old", "inside", 0, 0);
  add_sheet("s_new", "inside_new", 0, 2);
  add_sheet("s_top", GROUP_TRASH, 0, 1);
  add_sheet("s_refused", GROUP_TRASH, 0, 0, 0, QString(), 1000, 1000, -1);
  db()->empty_trash(true);
  EXPECT_EQ(folder_state(GROUP_TRASH), 0);
  // Rows known to the service and deleted along with the trash get -2, sheets to be deleted singly
  // by id get -3, and rows never uploaded leave no marker.
  EXPECT_EQ(folder_state("inside"), -2);
  EXPECT_EQ(folder_state("inside_new"), kNoRow);
  EXPECT_EQ(row("s_old").need_sync, -2);
  // Moved into the trash here and not sent, or waiting to be fetched again: the service may not
  // hold them in its trash, so they are deleted by id.
  EXPECT_EQ(row("s_top").need_sync, -3);
  EXPECT_EQ(row("s_refused").need_sync, -3);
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

TEST_F(StoreTest, DeletingAFolderMarksItsSubtree) {
  add_folder_row("f", "", 0, 0);
  add_folder_row("child_new", "f", 0, 2);
  // A folder that may not be deleted survives even inside a deleted parent.
  add_folder_row("fixed", "f", 0, 0, /*can_delete=*/false);
  // This folder and its sheet carry -2, the mark of an emptied trash, to show that the two kinds
  // of deletion are kept apart.
  add_folder_row("other", "", 0, -2);
  add_sheet("in_step", "f", 0, 0);
  add_sheet("fresh", "f", 1, 2);
  add_sheet("child_sheet", "child_new", 0, 1);
  add_sheet("child_fresh", "child_new", 1, 2);
  add_sheet("emptied", "other", 0, -2);
  db()->mark_delete_groups({"f"});
  EXPECT_EQ(folder_state("f"), -1);
  EXPECT_EQ(folder_state("child_new"), kNoRow);  // never uploaded: gone at once
  EXPECT_EQ(folder_state("fixed"), 0);
  // A sheet in step gets the same -1 as its folder and is purged together with it.
  EXPECT_EQ(row("in_step").need_sync, -1);
  // Moved here into a folder the service never knew: deleted by id, or it lives on there.
  EXPECT_EQ(row("child_sheet").need_sync, -3);
  EXPECT_FALSE(exists("fresh"));
  EXPECT_FALSE(exists("child_fresh"));
  EXPECT_EQ(db()->load_info("sel_trash"), "1");
  EXPECT_EQ(db()->load_info("exp_trash"), "1");
  EXPECT_EQ(db()->get_need_sync_deleted_groups(), (QStringList{"f", "other"}));

  // The flag chooses the mark to purge: false takes the rows with -1, true those with -2.
  // child_sheet has -3, so it stays until its own deletion is dealt with.
  db()->real_delete_groups(false);  // the rows deleted with a folder, not those of the trash
  EXPECT_EQ(folder_state("f"), kNoRow);
  EXPECT_FALSE(exists("in_step"));
  EXPECT_EQ(db()->get_unsynced_deleted_sheets(), QStringList{"child_sheet"});
  EXPECT_EQ(folder_state("other"), -2);
  EXPECT_TRUE(exists("emptied"));
}

TEST_F(StoreTest, LoopingParentChainsEnd) {
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  // p and q are each other's parent, so a walk down the tree that did not notice folders already
  // visited would never end.
  add_folder_row("p", "q", 0, 0);
  add_folder_row("q", "p", 0, 0);
  add_folder_row("t1", GROUP_TRASH, 0, 0);
  add_folder_row("t2", "t1", 0, 0);
  add_folder_row("t1b", "t2", 0, 0);
  db()->query("UPDATE groups SET parent_folder = 't2' WHERE guid = 't1'");  // t1 -> t2 -> t1
  // No folder here has the id 1, so t1b hangs from a parent that does not exist.
  db()->query("UPDATE groups SET parent_folder = '1' WHERE guid = 't1b'");
  QStringList trashed;
  // Only the return of this call is tested; the list it fills is not examined.
  db()->get_all_trashed_group_guids(trashed);
  db()->mark_delete_groups({"p"});
  EXPECT_EQ(folder_state("p"), -1);
  // q is a child of p as well as its parent, so the walk reaches it and marks it like any other
  // subfolder.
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
  // Has the same text as "quoted" but lies in a subfolder of the trash. Its absence from the
  // results shows that sheets at any depth of the trash are left out.
  add_sheet("trashed", "deep", 0, 0, 0, "it's \"50%\" of C:\\path");
  add_sheet(GUIDE_SHEET_GUIDS[2], GROUP_INTRODUCTION, 0, 0, 0, "guide it's");
  struct Case { bool guide; QString keyword; QStringList expected; };
  // The keyword is text to find, never part of the statement: quotes, a percent sign and a
  // backslash must match as typed, and the one that looks like SQL simply finds nothing. Case is
  // ignored, so "IT'S" finds "it's". Guide sheets appear only when asked for.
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
    // The order of the result is not part of this test, so both lists are sorted before they are
    // compared.
    ids.sort();
    QStringList expected = c.expected;
    expected.sort();
    EXPECT_EQ(ids, expected) << c.keyword.toStdString();
  }
}

TEST_F(StoreTest, SheetOrdersOfAFolder) {
  add_sheet("s1", "A", 2, 0, 0, "b", 100, 300);
  add_sheet("s2", "A", 1, 0, 0, "a", 200, 100);
  // In UTF-16 this character starts with the unit D83D, which is below FF21, so a comparison by
  // units would put s3 before s4. By code points U+1F600 comes after U+FF21, as sort type 1
  // expects.
  add_sheet("s3", "A", 3, 0, 0, "\xF0\x9F\x98\x80", 300, 200);  // above every BMP character
  add_sheet("s4", "A", 4, 0, 0, "\xEF\xBC\xA1", 50, 50);         // U+FF21
  struct Case { int sort_type; QStringList expected; };
  // Type 0 sorts by rank and type 1 by text, both ascending. Type 2 puts the latest update first
  // (300, 200, 100, 50) and type 3 the latest creation (300, 200, 100, 50). The data gives each
  // type a different order, so none can pass for another.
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
    // The ids are compared unsorted, since the order is the result under test.
    EXPECT_EQ(ids, c.expected) << c.sort_type;
  }
}

}  // namespace
