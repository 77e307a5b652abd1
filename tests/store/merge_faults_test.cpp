// Store merges and row operations under hostile or unlucky conditions: malformed folder lists,
// folder changes made while their upload travels, local moves meeting a download, conflict copies
// that fail half way, folder chains of any depth and ranks at the limits of 32 bits.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/support/store_fixture.h"
#include "common/test_support.h"

namespace {

using storetest::StoreTest;

constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

using storetest::dict;

QStringList folder_ids() {
  QStringList ids;
  for (const auto& r : db()->query("SELECT guid FROM groups ORDER BY guid")) ids << r.value(0);
  return ids;
}

// A list the service (or a broken answer) hands in where an entry names no folder must not
// count as "nothing listed": that would delete every local folder.
TEST_F(StoreTest, MalformedFolderListIsRefusedAndKeepsEveryFolder) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  add_folder_row(GROUP_INTRODUCTION, "", 1, 0, true);
  add_folder_row("step", "", 2, 0);
  add_folder_row("renamed", "", 3, 1, true, "unsent name", 4);
  const QStringList before = folder_ids();
  const TznDictArray lists[] = {
      {TznStringDict()},                                          // an element that was no object
      {dict({{"local_id", "step"}}), TznStringDict()},              // one bad element among good ones
      {dict({{"name", "no id"}, {"usn", "3"}})},                   // an object without "local_id"
      {dict({{"local_id", ""}})},
  };
  for (const TznDictArray& list : lists) {
    EXPECT_FALSE(db()->sync_groups(list));
    EXPECT_FALSE(db()->sync_groups(list, &list));
    EXPECT_EQ(folder_ids(), before);
  }
  EXPECT_EQ(db()->query("SELECT title FROM groups WHERE guid = 'renamed'")[0][0], "unsent name");
  EXPECT_EQ(folder_state("renamed"), 1);

  // A well-formed list that leaves out the built-in folders deletes only the user's folders.
  EXPECT_TRUE(db()->sync_groups({dict({{"local_id", "renamed"}, {"usn", "5"}})}));
  EXPECT_EQ(folder_ids(), (QStringList{GROUP_INBOX, GROUP_TRASH, GROUP_INTRODUCTION, "renamed"}));
}

// Every field of the upload is compared with the row when the answer comes: a change made
// meanwhile stays marked and is not overwritten by the values that were sent.
TEST_F(StoreTest, FolderChangedWhileItsUploadTravelsStaysChanged) {
  struct Case {
    const char* what;
    const char* change;
    const char* column;
    const char* kept;
  };
  const Case cases[] = {
      {"sort type", "UPDATE groups SET sort_type = 2", "sort_type", "2"},
      {"rank", "UPDATE groups SET rank = 9", "rank", "9"},
      {"place to return to", "UPDATE groups SET original_parent = 'elsewhere'", "original_parent", "elsewhere"},
      {"icon", "UPDATE groups SET icon = 'star'", "icon", "star"},
  };
  for (const Case& c : cases) {
    for (const int state : {int(SYNC_CHANGED), int(SYNC_NEW)}) {
      db()->query("DELETE FROM groups");
      add_folder_row("f", "p", 3, state, true, "T", 1);
      const TznDictArray sent = state == SYNC_NEW ? db()->get_need_sync_new_groups() : db()->get_need_sync_updated_groups();
      ASSERT_EQ(sent.size(), 1);
      db()->query(c.change);
      const TznStringDict answer = dict({{"local_id", "f"}, {"name", "T"}, {"primary_directory_local_id", "p"},
                                      {"history_primary_directory_id", "p"}, {"sort", "3"}, {"sort_type", "0"},
                                      {"usn", "7"}});
      db()->sync_groups({answer}, &sent);
      EXPECT_EQ(folder_state("f"), SYNC_CHANGED) << c.what << " " << state;
      EXPECT_EQ(db()->query(QString("SELECT %1 FROM groups").arg(c.column))[0][0], c.kept) << c.what << " " << state;
    }
  }
  // Unchanged since sending: in step.
  db()->query("DELETE FROM groups");
  add_folder_row("f", "p", 3, SYNC_CHANGED, true, "T", 1);
  const TznDictArray sent = db()->get_need_sync_updated_groups();
  db()->sync_groups({dict({{"local_id", "f"}, {"name", "T"}, {"primary_directory_local_id", "p"}, {"sort", "3"},
                        {"usn", "7"}})},
                    &sent);
  EXPECT_EQ(folder_state("f"), SYNC_IN_STEP);

  // The inbox sends its sort type only; a sort type chosen meanwhile stays.
  db()->query("DELETE FROM groups");
  add_folder_row(GROUP_INBOX, "", 0, SYNC_CHANGED, false);
  const TznDictArray inbox_sent = db()->get_need_sync_updated_groups();
  db()->query("UPDATE groups SET sort_type = 3");
  db()->sync_groups({dict({{"local_id", GROUP_INBOX}, {"sort_type", "0"}, {"usn", "8"}})}, &inbox_sent);
  EXPECT_EQ(folder_state(GROUP_INBOX), SYNC_CHANGED);
  EXPECT_EQ(db()->query("SELECT sort_type FROM groups")[0][0], "3");
}

// A sheet moved here whose text still waits for its download: the download brings the text
// and leaves the move to be sent.
TEST_F(StoreTest, DownloadOfAMovedSheetKeepsTheMove) {
  struct Case {
    int content_state, version_content;
  };
  for (const Case c : {Case{CONTENT_NOT_DOWNLOADED, 4}, Case{CONTENT_IN_STEP, 1}}) {
    db()->query("DELETE FROM sheets");
    add_sheet("s", "A", 5, SYNC_IN_STEP, c.content_state, "", 1000, 1000, 3, c.version_content);
    ASSERT_TRUE(db()->update_sheets_group({"s"}, "B"));
    const int moved_rank = row("s").rank;
    EXPECT_TRUE(db()->sync_sheet(dict({{"local_id", "s"}, {"directory_local_id", "A"}, {"sort", "5"}, {"usn", "3"},
                                    {"content_usn", "4"}, {"content", "server text"}})));
    const Row r = row("s");
    EXPECT_EQ(r.folder, "B") << c.content_state;
    EXPECT_EQ(r.rank, moved_rank);
    EXPECT_EQ(r.need_sync, SYNC_CHANGED);
    EXPECT_EQ(r.content, "server text");
    EXPECT_EQ(r.need_sync_content, CONTENT_IN_STEP);
    EXPECT_EQ(r.version_content, 4);
    EXPECT_EQ(db()->get_unsynced_updated_sheet().value(0)["directory_local_id"], "B");
  }
}

// The copy renames the row, shifts the folder and inserts the placeholder: when the last step
// fails, nothing of it stays and the sheet keeps its row.
TEST_F(StoreTest, FailedConflictCopyChangesNothing) {
  add_sheet("s", "A", 2, SYNC_IN_STEP, CONTENT_NOT_DOWNLOADED, "", 1000, 1000, 1, 1);
  add_sheet("above", "A", 3, SYNC_IN_STEP);
  db()->query("CREATE TRIGGER full_disk BEFORE INSERT ON sheets BEGIN INSERT INTO missing_table VALUES (1); END");
  const QDateTime now = QDateTime::currentDateTime();
  EXPECT_THROW(db()->update_sheet_content("s", "mine", now, 0, 0), ESQLite3Error);
  EXPECT_THROW(db()->process_conflict("s", "mine"), ESQLite3Error);
  {
    // Inside a transaction of the caller too: the caller's earlier work is not undone by it.
    TznTransaction tx(db());
    db()->update_sheet_rank("above", 8);
    EXPECT_THROW(db()->process_conflict("s", "mine"), ESQLite3Error);
    tx.commit();
  }
  EXPECT_EQ(db()->query("SELECT COUNT(*) FROM sheets")[0][0], "2");
  EXPECT_EQ(row("s").rank, 2);
  EXPECT_EQ(row("s").need_sync_content, CONTENT_NOT_DOWNLOADED);
  EXPECT_EQ(row("above").rank, 8);
  db()->query("DROP TRIGGER full_disk");
  EXPECT_EQ(db()->update_sheet_content("s", "mine", now, 0, 0), TznContentSave::conflict_copy);
  EXPECT_TRUE(row(only_other_sheet_in("A", {"s", "above"})).content.endsWith("mine"));
}

// Rows marked deleted here are never brought back by a save or a copy.
TEST_F(StoreTest, SavesAndCopiesLeaveDeletedRowsAlone) {
  for (const int content_state : {int(CONTENT_IN_STEP), int(CONTENT_NOT_DOWNLOADED)}) {
    for (const int state : {int(SYNC_SHEET_DELETED), int(SYNC_DELETED_WITH_FOLDER), int(SYNC_DELETED_BY_EMPTY_TRASH)}) {
      db()->query("DELETE FROM sheets");
      add_sheet("s", "A", 2, state, content_state, "old");
      EXPECT_EQ(db()->update_sheet_content("s", "typed", QDateTime::currentDateTime(), 0, 0),
                TznContentSave::row_deleted);
      EXPECT_FALSE(db()->process_conflict("s", "typed"));
      db()->update_sheet_rank("s", 9);
      const Row r = row("s");
      EXPECT_EQ(r.need_sync, state);
      EXPECT_EQ(r.need_sync_content, content_state);
      EXPECT_EQ(r.content, "old");
      EXPECT_EQ(db()->query("SELECT COUNT(*) FROM sheets")[0][0], "1");
    }
  }
  EXPECT_EQ(db()->update_sheet_content("nowhere", "typed", QDateTime::currentDateTime(), 0, 0),
            TznContentSave::row_missing);
  EXPECT_FALSE(exists("nowhere"));
}

TEST_F(StoreTest, TextOfAVanishedSheetIsKeptInItsFolderOrTheInbox) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  add_folder_row("A", "", 1, 0);
  add_folder_row("binned", GROUP_TRASH, 1, 0);
  add_folder_row("gone", "", 1, SYNC_DELETED_WITH_FOLDER);
  struct Case {
    const char* folder;
    QString kept_in;
  };
  const Case cases[] = {{"A", "A"}, {"binned", GROUP_INBOX}, {"gone", GROUP_INBOX}, {"never", GROUP_INBOX}};
  for (const Case& c : cases) {
    const QString id = db()->keep_text_of_missing_sheet(c.folder, "my words");
    const Row r = row(id);
    EXPECT_EQ(r.folder, c.kept_in) << c.folder;
    EXPECT_EQ(r.need_sync, SYNC_NEW);
    EXPECT_TRUE(r.content.startsWith("%% ")) << r.content.toStdString();
    EXPECT_TRUE(r.content.endsWith("\n\nmy words"));
  }
}

TEST_F(StoreTest, FailedCreationOfAKnownSheetLeavesItChanged) {
  add_sheet("known", "A", 0, SYNC_CHANGED, 0, "", 1000, 1000, 5);
  db()->uploading_sheet("known");
  db()->uploading_sheet_failed("known");
  EXPECT_EQ(row("known").need_sync, SYNC_CHANGED);
}

// ---------------------------------------------------------------- depth

// A chain of folders tens of thousands deep under the trash is loaded, listed, marked and
// emptied without recursing once per level.
TEST_F(StoreTest, DeepFolderChainsNeverRecurse) {
  constexpr int kDepth = 50000;
  const QString bottom = QString("f%1").arg(kDepth);
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  db()->query(QString("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                      "INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, "
                      "create_time, update_time, expanded, selected, icon, need_sync, usn) "
                      "SELECT 'f' || n, CASE n WHEN 1 THEN '%2' ELSE 'f' || (n - 1) END, '', 't', 0, 0, 1, 0, 0, "
                      "0, 0, '', 0, 1 FROM c")
                  .arg(kDepth)
                  .arg(GROUP_TRASH));
  add_sheet("deep", bottom, 0, SYNC_IN_STEP);
  add_sheet("deep_new", bottom, 1, SYNC_NEW);

  QStringList trashed;
  EXPECT_EQ(db()->get_all_trashed_group_guids(trashed), kDepth);
  EXPECT_EQ(trashed.first(), "f1");
  EXPECT_EQ(trashed.last(), bottom);

  init_group_tree();
  ASSERT_TRUE(testsupport::wait_until([] { return !group_tree()->loading_groups(); }, 60000));
  const TznGroups* tree = group_tree();
  ASSERT_TRUE(tree->get_group_by_guid(bottom));
  EXPECT_EQ(tree->get_group_by_guid(bottom)->parent_guid(), QString("f%1").arg(kDepth - 1));
  EXPECT_TRUE(tree->is_trash_group(bottom));
  EXPECT_TRUE(tree->is_group_a_child_of(bottom, {"f1"}));
  free_group_tree();

  db()->mark_delete_groups({"f1"});
  EXPECT_EQ(folder_state(bottom), SYNC_DELETED_WITH_FOLDER);
  EXPECT_EQ(row("deep").need_sync, SYNC_DELETED_WITH_FOLDER);
  EXPECT_FALSE(exists("deep_new"));  // never sent: gone at once
  db()->empty_trash(false);
  EXPECT_EQ(folder_state(bottom), SYNC_DELETED_BY_EMPTY_TRASH);
  EXPECT_EQ(row("deep").need_sync, SYNC_DELETED_BY_EMPTY_TRASH);
  EXPECT_EQ(folder_state(GROUP_TRASH), SYNC_IN_STEP);
}

// ---------------------------------------------------------------- ranks at the limits

TEST_F(StoreTest, RanksAtThe32BitLimitsKeepTheOrder) {
  struct Case {
    const char* what;
    int low, high;                                 // ranks of the two sheets already there
    std::function<QString()> act;                  // answers the id that was placed
    QStringList order;                             // expected order, "new" for the placed sheet
  };
  const Case cases[] = {
      {"new at the top", kMin, 0, [] { return db()->new_sheet_with_group("A", false, 0, {}, "n"); },
       {"new", "low", "high"}},
      {"new after the highest", 0, kMax, [] { return db()->new_sheet_with_group("A", true, kMax, "high", "n"); },
       {"low", "high", "new"}},
      {"new after the lowest", kMax - 1, kMax,
       [] { return db()->new_sheet_with_group("A", true, kMax - 1, "low", "n"); }, {"low", "new", "high"}},
      {"into the trash above", kMin, 0,
       [this] {
         add_sheet("mover", "B", 0, 0);
         db()->update_sheet_group("mover", "A", "B", 0);
         return QString("mover");
       },
       {"new", "low", "high"}},
      {"moved above", kMin + 1, 0,
       [this] {
         add_sheet("m1", "B", 0, 0);
         add_sheet("m2", "B", 1, 0);
         db()->update_sheets_group({"m1", "m2"}, "A");
         return QString("m2");
       },
       {"m1", "new", "low", "high"}},
      {"put back at the highest", 0, kMax,
       [this] {
         add_sheet("back", GROUP_TRASH, 0, 0);
         db()->update_sheet_group("back", "A", kMax);
         return QString("back");
       },
       {"low", "new", "high"}},
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM sheets");
    add_sheet("low", "A", c.low, SYNC_IN_STEP);
    add_sheet("high", "A", c.high, SYNC_IN_STEP);
    const QString placed = c.act();
    QStringList order;
    for (const auto& r : db()->query("SELECT guid, rank FROM sheets WHERE folder = 'A' ORDER BY rank")) {
      order << (r.value(0) == placed ? QString("new") : r.value(0));
      // Every rank reads back as the number stored.
      EXPECT_EQ(QString::number(r.value(1).toInt()), r.value(1)) << c.what;
    }
    EXPECT_EQ(order, c.order) << c.what;
  }

  // A conflict copy next to the highest rank.
  db()->query("DELETE FROM sheets");
  add_sheet("top", "A", kMax, SYNC_IN_STEP, CONTENT_CHANGED, "mine");
  EXPECT_TRUE(db()->process_conflict("top", ""));
  const QString copy = only_other_sheet_in("A", {"top"});
  EXPECT_EQ(row(copy).rank, row("top").rank + 2);  // above the placeholder, as anywhere else
  EXPECT_EQ(row("top").need_sync_content, CONTENT_NOT_DOWNLOADED);
}

}  // namespace
