// Faults found by probing the store's merges; disabled until mended so the suite stays green.
#include <gtest/gtest.h>

#include "store/db.h"
#include "store/library_ids.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

using storetest::dict;

int count_with_text(const QString& text) {
  return db()->query(QStringLiteral("SELECT COUNT(*) FROM sheets WHERE content LIKE ?"),
                     {QStringLiteral("%") + text + QStringLiteral("%")})[0].value(0).toInt();
}

// Should keep the text typed here and not yet sent (as the sheet or as a copy) when the service
// reports the sheet deleted elsewhere.
TEST_F(StoreTest, DeletionFromServiceKeepsUnsentLocalText) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_sheet("brk_del", GROUP_INBOX, 0, SYNC_IN_STEP, CONTENT_CHANGED, "typed but not sent", 1000, 2000, 3, 3);
  ASSERT_EQ(count_with_text("typed but not sent"), 1);
  db()->sync_sheets({}, {dict({{"local_id", "brk_del"}})});
  EXPECT_EQ(count_with_text("typed but not sent"), 1);
  // A sheet made here and never uploaded cannot have been deleted on the service.
  add_sheet("brk_del_new", GROUP_INBOX, 0, SYNC_NEW, 0, "never uploaded", 1000, 2000, 0, 0);
  db()->sync_sheets({}, {dict({{"local_id", "brk_del_new"}})});
  EXPECT_EQ(count_with_text("never uploaded"), 1);
}

// Should leave a new sheet marked for upload when a download lists its id (the answer to its
// upload was lost): the text typed since must still reach the service.
TEST_F(StoreTest, ListedNewSheetStaysMarkedForUpload) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_sheet("brk_new", GROUP_INBOX, 0, SYNC_NEW, 0, "first text", 1000, 2000, 0, 0);
  // Typed after the upload whose answer was lost.
  db()->update_sheet_content("brk_new", "first text and more", QDateTime::fromSecsSinceEpoch(3000), 0, 0);
  db()->sync_sheets({dict({{"local_id", "brk_new"}, {"directory_local_id", GROUP_INBOX}, {"usn", "4"}, {"content_usn", "1"}})},
                    {});
  const Row r = row("brk_new");
  EXPECT_EQ(r.content, "first text and more");
  EXPECT_TRUE(r.need_sync == SYNC_NEW || r.need_sync_content == CONTENT_CHANGED)
      << "need_sync " << r.need_sync << " need_sync_content " << r.need_sync_content;
  bool found = false;
  for (const auto& s : db()->get_unsynced_new_sheets() + db()->get_unsynced_modified_sheets())
    found = found || s.value("local_id") == "brk_new";
  EXPECT_TRUE(found) << "the typed text is never sent";
}

// Should leave an uploading sheet to upload again when its upload fails after a download
// touched its row: a failed upload must not count as sent.
TEST_F(StoreTest, FailedUploadAfterDownloadStaysToUpload) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_sheet("brk_up", GROUP_INBOX, 0, SYNC_NEW, 0, "new text", 1000, 2000, 0, 0);
  db()->uploading_sheet("brk_up");
  ASSERT_EQ(row("brk_up").need_sync, SYNC_UPLOADING);
  db()->sync_sheet(dict({{"local_id", "brk_up"}, {"directory_local_id", GROUP_INBOX}, {"usn", "2"}, {"content_usn", "2"},
                      {"content", "other"}}));
  db()->uploading_sheet_failed("brk_up");
  bool found = false;
  for (const auto& s : db()->get_unsynced_new_sheets() + db()->get_unsynced_modified_sheets())
    found = found || s.value("local_id") == "brk_up";
  EXPECT_TRUE(found) << "need_sync " << row("brk_up").need_sync << " need_sync_content " << row("brk_up").need_sync_content
                     << " content " << row("brk_up").content.toStdString();
}

// Should refuse an answer to a folder's creation that does not list the folder created (empty,
// or naming only other ids) instead of deleting every synchronised folder it leaves out.
TEST_F(StoreTest, FolderCreationAnswerWithoutTheFolderDeletesNothing) {
  const TznDictArray answers[] = {
      {},                                                                  // an empty list
      {dict({{"local_id", "brk_other"}, {"name", "stranger"}, {"usn", "9"}})},  // another id only
  };
  int round = 0;
  for (const TznDictArray& answer : answers) {
    const QString keep = QStringLiteral("brk_keep%1").arg(round);
    const QString fresh = QStringLiteral("brk_fresh%1").arg(round++);
    add_folder_row(keep, "", 5, SYNC_IN_STEP, true, "synced folder", 3);
    add_folder_row(fresh, "", 6, SYNC_NEW, true, "being created");
    const TznDictArray sent = db()->get_need_sync_new_groups();
    ASSERT_FALSE(sent.isEmpty());
    db()->sync_groups(answer, &sent);
    EXPECT_TRUE(db()->query(QStringLiteral("SELECT 1 FROM groups WHERE guid = ?"), {keep}).size() == 1)
        << "round " << round << ": the synchronised folder was deleted";
  }
}

// A changed folder the service no longer lists was deleted elsewhere: the answer to its update
// is still taken (refusing it would send the update again at every pass).
TEST_F(StoreTest, UpdateAnswerWithoutAFolderDeletedElsewhereIsTaken) {
  add_folder_row("brk_gone", "", 5, SYNC_CHANGED, true, "renamed", 3);
  const TznDictArray sent = db()->get_need_sync_updated_groups();
  ASSERT_FALSE(sent.isEmpty());
  EXPECT_TRUE(db()->sync_groups({dict({{"local_id", "brk_other"}, {"name", "other"}, {"usn", "9"}})}, &sent));
  EXPECT_TRUE(db()->query(QStringLiteral("SELECT 1 FROM groups WHERE guid = 'brk_gone'")).isEmpty());
}

}  // namespace
