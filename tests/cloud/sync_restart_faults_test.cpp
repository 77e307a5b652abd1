// Synchronisation after answers that never arrived (a lost answer, a restart of the program, the
// same account signing in again) and after changes that cross another device's: what the user does
// here afterwards must hold on both sides.
#include <gtest/gtest.h>

#include <QDateTime>

#include "cloud/scheduler_fixture.h"

namespace {

using schedtest::row;

class SyncRestartFaultsTest : public schedtest::SchedulerFixture {
 protected:
  void add_synced_folder(const QString& id) {
    cloud.server_put_folder({{"local_id", id}, {"name", "folder " + id}, {"primary_directory_local_id", ""}});
    db()->sync_groups(cloud.folders());
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      advance(200);
      tick();
    }
  }
  // The program ends and starts again on the same store: nothing the old scheduler kept in
  // memory survives.
  void restart() {
    sched.reset();
    start();
  }
};

// A move to the trash stored without its answer, a restart, put back and typed into, the trash
// emptied: the sheet stays in the inbox on both sides with the text typed into it.
TEST_F(SyncRestartFaultsTest, ASheetPutBackAfterALostAnswerAndARestartSurvivesTheEmptiedTrash) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "old text");
  insert_in_step("s1");
  start();
  db()->update_sheet_group("s1", GROUP_TRASH, GROUP_INBOX, 0);
  cloud.lose_answer("article/batch");
  passes(1);
  ASSERT_EQ(cloud.sheet("s1")->value("directory_local_id"), GROUP_TRASH);
  restart();
  db()->update_sheet_group("s1", GROUP_INBOX, 0);
  db()->update_sheet_content("s1", "kept", QDateTime::currentDateTime(), 0, 0);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  passes(12);
  EXPECT_EQ(row("s1").content.toStdString(), "kept");
  EXPECT_EQ(row("s1").folder.toStdString(), "0");
  EXPECT_EQ(cloud.sheet("s1")->value("deleted").toStdString(), "0");
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "kept");
}

// A move stored without its answer, a restart (or a new sign-in), moved again: the sheet ends in
// the folder of the last move, here and on the service.
TEST_F(SyncRestartFaultsTest, AMoveAfterALostAnswerAndANewSessionHolds) {
  add_synced_folder("a");
  add_synced_folder("b");
  start();
  int n = 0;
  for (const bool restarted : {true, false}) {
    SCOPED_TRACE(restarted ? "restarted" : "signed in again");
    const QString id = QString("s%1").arg(++n);
    cloud.server_put_sheet(id, GROUP_INBOX, "text");
    insert_in_step(id);
    db()->update_sheets_group({id}, "a");
    cloud.lose_answer("article/batch");
    passes(1);
    ASSERT_EQ(cloud.sheet(id)->value("directory_local_id"), "a");
    if (restarted) {
      restart();
    } else {
      // The service refused the token once; the same account signs in again with a new one.
      user_mgr()->save_token(cloud.sign_in_again());
    }
    db()->update_sheets_group({id}, "b");
    passes(12);
    EXPECT_EQ(row(id).folder.toStdString(), "b");
    EXPECT_EQ(cloud.sheet(id)->value("directory_local_id").toStdString(), "b");
    EXPECT_EQ(row(id).need_sync, 0);
  }
}

// Two moves here, neither sent, while another device moves the sheet: the service refuses the
// move from here as stale. Where the other device put it wins, unless that is where the sheet
// lay here before its last move: then the move made here since is based on it and goes over it.
TEST_F(SyncRestartFaultsTest, AMoveElsewhereWinsUnlessItIsWhereTheSheetLayHere) {
  add_synced_folder("a");
  add_synced_folder("b");
  add_synced_folder("c");
  start();
  const struct {
    const char* elsewhere;
    const char* ends_in;
  } cases[] = {{"c", "c"}, {"a", "b"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elsewhere);
    const QString id = QString("s%1").arg(++n);
    cloud.server_put_sheet(id, GROUP_INBOX, "text");
    insert_in_step(id);
    db()->update_sheets_group({id}, "a");
    db()->update_sheets_group({id}, "b");
    cloud.server_move_sheet(id, c.elsewhere);
    passes(12);
    EXPECT_EQ(row(id).folder.toStdString(), c.ends_in);
    EXPECT_EQ(cloud.sheet(id)->value("directory_local_id").toStdString(), c.ends_in);
    EXPECT_EQ(row(id).need_sync, 0);
  }
}

}  // namespace

namespace {

// How many visible sheets here hold a text that contains part.
int texts_here(const QString& part) {
  int n = 0;
  for (const auto& r : db()->query("SELECT content FROM sheets WHERE need_sync >= 0")) n += r.value(0).contains(part);
  return n;
}

// A text stored without its answer, more typed before the retry: one sheet holding the newest
// text on both sides, no conflict copy. Also when the read-back of the lost upload fails and the
// program restarts: what was sent is known from the store.
TEST_F(SyncRestartFaultsTest, TextTypedAfterALostUploadAnswerIsNotDoubled) {
  const struct {
    const char* name;
    bool restarted, read_back_lost;
  } cases[] = {{"without a restart", false, false},
               {"with a restart", true, false},
               {"with a restart, the read-back lost too", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QString("s%1").arg(++n);
    const QString one = id + " one";
    cloud.server_put_sheet(id, GROUP_INBOX, "base");
    insert_in_step(id);
    if (!sched) start();
    db()->update_sheet_content(id, one, QDateTime::currentDateTime(), 0, 0);
    cloud.lose_answer("article/update");
    const qint64 base = row(id).version_content;
    // Every read of the sheet in this pass fails: nothing here learns that the text arrived.
    if (c.read_back_lost) cloud.drop("article/" + id, 2);
    passes(1);
    ASSERT_EQ(cloud.sheet(id)->value("content"), one);
    if (c.read_back_lost) ASSERT_EQ(row(id).version_content, base);
    if (c.restarted) restart();
    db()->update_sheet_content(id, one + " two", QDateTime::currentDateTime(), 0, 0);
    passes(10);
    EXPECT_EQ(row(id).content.toStdString(), QString(one + " two").toStdString());
    EXPECT_EQ(cloud.sheet(id)->value("content").toStdString(), QString(one + " two").toStdString());
    EXPECT_EQ(texts_here(one), 1);
    int there = 0;
    for (const QString& s : cloud.sheet_ids()) there += cloud.sheet(s)->value("content").contains(one);
    EXPECT_EQ(there, 1);
  }
}

}  // namespace

namespace {

// A sheet another device trashed, moved or typed into here before a pull, the trash emptied: an
// emptying erases only what the trash held here when the user emptied it. The move made here
// stands; the sheet only typed into stays in the trash on both sides with its text.
TEST_F(SyncRestartFaultsTest, ASheetChangedHereIsNotErasedByAnEmptyingItWasNeverPartOf) {
  add_synced_folder("f");
  start();
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved here" : "typed into here");
    const QString id = moved ? "s1" : "s2";
    cloud.server_put_sheet(id, GROUP_INBOX, "text");
    insert_in_step(id);
    passes(2);
    cloud.server_move_sheet(id, GROUP_TRASH);  // another device
    if (moved)
      db()->update_sheets_group({id}, "f");
    else
      db()->update_sheet_content(id, "typed here", QDateTime::currentDateTime(), 0, 0);
    db()->empty_trash(false);
    sched->set_need_sync_empty_trash();
    passes(12);
    EXPECT_EQ(cloud.sheet(id)->value("deleted").toStdString(), "0");
    EXPECT_EQ(row(id).folder.toStdString(), moved ? "f" : "1");
    EXPECT_EQ(row(id).content.toStdString(), moved ? "text" : "typed here");
  }
}

}  // namespace

namespace {

// A text stored without its answer, then edited by another device: the other device's newer
// text comes down, no copy of a text the service already had.
TEST_F(SyncRestartFaultsTest, AnEditElsewhereAfterALostUploadAnswerMakesNoCopy) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "base");
  insert_in_step("s1");
  start();
  db()->update_sheet_content("s1", "mine", QDateTime::currentDateTime(), 0, 0);
  cloud.lose_answer("article/update");
  passes(1);
  ASSERT_EQ(cloud.sheet("s1")->value("content"), "mine");
  cloud.server_edit_sheet("s1", "mine, then theirs");  // another device, on top of the text it got
  passes(10);
  EXPECT_EQ(row("s1").content.toStdString(), "mine, then theirs");
  EXPECT_EQ(texts_here("mine"), 1);
  int there = 0;
  for (const QString& s : cloud.sheet_ids()) there += cloud.sheet(s)->value("content").contains("mine");
  EXPECT_EQ(there, 1);
}

}  // namespace

namespace {

// A text sent without an answer that never reached the service, then another device's edit:
// the service's newer number is not taken for an edit on top of ours; both texts are kept.
TEST_F(SyncRestartFaultsTest, AnUploadThatNeverArrivedKeepsBothTextsAfterAnEditElsewhere) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "base");
  insert_in_step("s1");
  start();
  db()->update_sheet_content("s1", "mine", QDateTime::currentDateTime(), 0, 0);
  cloud.drop("article/update");
  passes(1);
  cloud.server_edit_sheet("s1", "theirs");
  passes(10);
  EXPECT_EQ(texts_here("mine"), 1);
  EXPECT_EQ(texts_here("theirs"), 1);
  int mine = 0, theirs = 0;
  for (const QString& s : cloud.sheet_ids()) {
    mine += cloud.sheet(s)->value("content").contains("mine");
    theirs += cloud.sheet(s)->value("content").contains("theirs");
  }
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(theirs, 1);
}

// Beside a sheet another device trashed, an emptying erases what the trash held here (a sheet,
// a folder with its sheet) by their ids, and leaves the other sheet in the trash on both sides;
// with nothing else in the service's trash it empties the whole trash in one request.
TEST_F(SyncRestartFaultsTest, AnEmptyingBesideAnotherDevicesTrashErasesOnlyWhatItTook) {
  int n = 0;
  start();
  for (const bool trashed_elsewhere : {true, false}) {
    SCOPED_TRACE(trashed_elsewhere ? "another device trashed a sheet" : "nothing else in the trash");
    const QString k = QString::number(++n);
    const QString folder = "binned" + k, in_folder = "b" + k, loose = "t" + k, other = "x" + k;
    cloud.server_put_folder({{"local_id", folder}, {"name", "B"}, {"primary_directory_local_id", GROUP_TRASH}});
    db()->sync_groups(cloud.folders());
    cloud.server_put_sheet(in_folder, folder, "in the folder");
    cloud.server_put_sheet(loose, GROUP_TRASH, "in the trash");
    cloud.server_put_sheet(other, GROUP_INBOX, "elsewhere");
    for (const QString& id : {in_folder, loose, other}) insert_in_step(id);
    passes(2);
    if (trashed_elsewhere) cloud.server_move_sheet(other, GROUP_TRASH);
    cloud.clear_log();
    db()->empty_trash(false);
    sched->set_need_sync_empty_trash();
    passes(12);
    for (const QString& id : {in_folder, loose}) {
      EXPECT_EQ(cloud.sheet(id)->value("deleted").toStdString(), "1") << id.toStdString();
      EXPECT_EQ(row(id).need_sync, -100) << id.toStdString();
    }
    EXPECT_EQ(cloud.folder(folder)->value("deleted").toStdString(), "1");
    EXPECT_TRUE(db()->query("SELECT 1 FROM groups WHERE guid = ?", {folder}).isEmpty());
    EXPECT_EQ(cloud.sheet(other)->value("deleted").toStdString(), "0");
    EXPECT_EQ(row(other).folder.toStdString(), trashed_elsewhere ? "1" : "0");
    EXPECT_EQ(row(other).content.toStdString(), "elsewhere");
    EXPECT_EQ(cloud.count("rubbish/delete"), trashed_elsewhere ? 0 : 1);
    EXPECT_FALSE(sched->need_sync_empty_trash());
  }
}

}  // namespace
