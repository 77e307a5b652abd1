// The scheduler against a failing service: answers lost after the service stored the request,
// slow creations, a text refused every time, a token refresh racing a busy store, a refused
// token during the shut-down flush, and a library kept across an involuntary sign-out. Each
// test names the harm it guards against: a text lost or doubled, or work that never goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "cloud/api_caller.h"
#include "cloud/api_scheduler.h"
#include "cloud/scheduler_fixture.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using schedtest::own_sheets;
using schedtest::row;
using testsupport::TestCloud;
using testsupport::wait_until;

class SyncFaultsTest : public schedtest::SchedulerFixture {};

// ---------------------------------------------------------------- lost answers

TEST_F(SyncFaultsTest, AStoredTextWhoseAnswerWasLostIsNotTakenForAConflict) {
  add_edited_sheet("s1", "old text", "new text");
  cloud.lose_answer("article/update");
  cloud.drop("article/s1");  // and the read-back right after fails too: the retry must settle it
  start();
  tick();  // the service stores "new text"; the answer never arrives
  ASSERT_EQ(cloud.sheet("s1")->value("content"), "new text");
  EXPECT_EQ(row("s1").content_state, CONTENT_CHANGED);
  run_for(30);
  // The same text on both sides, once: no conflict copy here or on the service.
  EXPECT_EQ(own_sheets(), (QMap<QString, QString>{{"s1", "new text"}}));
  EXPECT_EQ(row("s1").content_state, CONTENT_IN_STEP);
  EXPECT_EQ(row("s1").version_content, cloud.sheet("s1")->value("content_usn").toLongLong());
  QStringList on_service = cloud.sheet_ids();
  for (const QString& g : TestCloud::guide_sheet_ids()) on_service.removeAll(g);
  EXPECT_EQ(on_service, QStringList{"s1"});
}

TEST_F(SyncFaultsTest, AnotherDevicesNewerTextStillMakesAConflictCopy) {
  // The sound side of the same path: a different text on the service is a real conflict.
  add_edited_sheet("s1", "old text", "mine");
  cloud.server_edit_sheet("s1", "theirs");
  start();
  run_for(30);
  const QMap<QString, QString> mine = own_sheets();
  ASSERT_EQ(mine.size(), 2);
  EXPECT_EQ(mine.value("s1"), "theirs");
  const QStringList texts = mine.values();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.endsWith("mine"); }));
}

TEST_F(SyncFaultsTest, TextTypedWhileTheCreationTravelsIsNotSentAsAnUpdate) {
  add_new_sheet("n1", "first words");
  cloud.delay("article", 1500);  // stored at once, answered late
  start();
  sched->on_timer();  // the folder pass sends the creation
  ASSERT_TRUE(wait_until([&] { return cloud.count("article") == 1; }, 5000));
  ASSERT_EQ(row("n1").need_sync, SYNC_UPLOADING);
  // The user types on; the save marks the text changed while the creation is in flight.
  db()->update_sheet_content("n1", "first words and more", QDateTime::currentDateTime(), 0, 0);
  ASSERT_EQ(row("n1").content_state, CONTENT_CHANGED);
  sched->set_need_sync_single_sheet();  // as a saved sheet asks
  advance(1);
  sched->on_timer();  // the content pass comes while the creation is still unanswered
  settle();
  run_for(30);
  EXPECT_EQ(own_sheets(), (QMap<QString, QString>{{"n1", "first words and more"}}));
  EXPECT_EQ(cloud.sheet("n1")->value("content"), "first words and more");
  EXPECT_EQ(row("n1").content_state, CONTENT_IN_STEP);
  EXPECT_EQ(row("n1").need_sync, SYNC_IN_STEP);
}

TEST_F(SyncFaultsTest, ASheetMovedAfterItsCreationsAnswerWasLostEndsInOneFolderOnBothSides) {
  cloud.server_put_folder({{"local_id", "f1"}, {"name", "Drafts"}, {"primary_directory_local_id", ""}});
  db()->sync_groups(cloud.folders());
  add_new_sheet("n1", "a new sheet");
  cloud.lose_answer("article");
  start();
  tick();  // created on the service in the inbox; the answer never arrives
  ASSERT_EQ(cloud.sheet("n1")->value("directory_local_id"), GROUP_INBOX);
  ASSERT_EQ(row("n1").need_sync, SYNC_UPLOADING);  // the creation went; the service may hold it
  db()->update_sheet_group("n1", "f1", 0);
  sched->set_need_sync_groups_and_sheets();  // as the sheet model does after a move
  run_for(30);
  EXPECT_EQ(row("n1").folder, "f1");
  EXPECT_EQ(cloud.sheet("n1")->value("directory_local_id"), "f1");
  EXPECT_EQ(row("n1").need_sync, SYNC_IN_STEP);
  EXPECT_EQ(own_sheets(), (QMap<QString, QString>{{"n1", "a new sheet"}}));
}

// ---------------------------------------------------------------- a text refused every time

TEST_F(SyncFaultsTest, ATextRefusedEveryTimeHoldsBackNoDownloadAndIsReportedOnce) {
  add_edited_sheet("big", "old", "far too long");
  add_waiting_sheet("w1", "from another device");
  cloud.fail_http("article/update", 413, 1000);
  QStringList refused;
  TznMessageObserver observer([&refused](int msg, qintptr, qintptr) {
    if (msg == MSG_SHEET_UPLOAD_REFUSED && message_bus().userinfo())
      refused << message_bus().userinfo()->value("guid");
  });
  start();
  run_for(15);
  EXPECT_EQ(row("w1").content, "from another device");
  EXPECT_EQ(row("w1").content_state, CONTENT_IN_STEP);
  // The refused text stays here, marked for a later try once it changed (the same text is never
  // sent again), and the user heard of it once.
  EXPECT_EQ(row("big").content, "far too long");
  EXPECT_EQ(row("big").content_state, CONTENT_CHANGED);
  EXPECT_EQ(cloud.count("article/update"), 1);
  EXPECT_EQ(refused, QStringList{"big"});
}

// The check of the library refused as too large is refused again for a library as large: it is
// not sent again, and the user is told once.
TEST_F(SyncFaultsTest, ACheckRefusedAsTooLargeIsToldOnceAndNotSentAgain) {
  cloud.fail_http("alldata/article", 413, 1000);
  int told = 0;
  TznMessageObserver observer([&told](int msg, qintptr, qintptr) {
    if (msg == MSG_SYNC_CHECK_REFUSED) ++told;
  });
  start();
  for (int pass = 0; pass < 3; ++pass) {
    advance(200);
    tick();
  }
  const int sent = cloud.count("alldata/article");
  EXPECT_GE(sent, 2);  // the first check of the run, then the check with the local list
  for (int pass = 0; pass < 4; ++pass) {
    advance(200);
    tick();
  }
  EXPECT_EQ(cloud.count("alldata/article"), sent);
  EXPECT_EQ(told, 1);
}

// ---------------------------------------------------------------- the token

TEST_F(SyncFaultsTest, ARefreshWhileTheStoreIsBusyKeepsThePendingWorkAndTheDownload) {
  add_waiting_sheet("w1", "downloaded text");
  db()->save_info(QStringLiteral("token_seconds"), QStringLiteral("25920000"));  // 300 days: refresh
  cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", 25920000}}, TestCloud::kAlways);
  cloud.drop("user/update", 1000);  // the new name waits to go up for the whole test
  cloud.delay("article/w1", 1500);  // the download runs across the next tick
  start();
  user_mgr()->save_name(QStringLiteral("New name"));  // a name upload with no name is an empty form
  sched->set_need_upload_username();
  sched->on_timer();  // the validity is asked; the download starts
  ASSERT_TRUE(wait_until([&] { return cloud.count("article/w1") == 1; }, 5000));
  ASSERT_EQ(cloud.count("jwt/refresh"), 0);
  const QString old_token = user_mgr()->token();
  std::atomic<bool> holding{false};
  std::thread busy([&holding] {
    db()->begin_transaction();
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    db()->end_transaction();
  });
  while (!holding) std::this_thread::yield();
  advance(1);
  sched->on_timer();  // refreshes; storing the new token waits for the store
  busy.join();
  settle();
  ASSERT_EQ(cloud.count("jwt/refresh"), 1);
  EXPECT_NE(user_mgr()->token(), old_token);
  EXPECT_TRUE(cloud.token_valid(user_mgr()->token()));
  EXPECT_EQ(db()->load_info(QStringLiteral("sync_username")), "1");
  EXPECT_EQ(row("w1").content, "downloaded text");
  EXPECT_EQ(cloud.count("article/w1"), 1);
  // The name still goes up at the next ticks.
  const int uploads = cloud.count("user/update");
  run_for(3);
  EXPECT_GT(cloud.count("user/update"), uploads);
}

TEST_F(SyncFaultsTest, ARefusedTokenEndsTheShutDownFlushAtOnce) {
  add_edited_sheet("s1", "old", "last words");
  cloud.answer_envelope("article/update", -401, "token invalid", std::nullopt, 1000);
  start();
  // The flush's own limit is 60 s on the clock: a guard moves the clock past it after 3 s, so
  // a flush that does not end by itself still ends.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [this] { advance(120); });
  guard.start(3000);
  QElapsedTimer took;
  took.start();
  sched->set_should_terminate();
  EXPECT_LT(took.elapsed(), 2500);
  EXPECT_LE(cloud.count("article/update"), 1);
  EXPECT_TRUE(sched->terminated());
  EXPECT_EQ(row("s1").content, "last words");
  EXPECT_EQ(row("s1").content_state, CONTENT_CHANGED);
}

// ---------------------------------------------------------------- a library kept across a sign-out

TEST_F(SyncFaultsTest, AHeldLibraryWaitsForItsAccountAndKeepsItsPendingWork) {
  add_edited_sheet("s1", "old", "unsent");
  start();
  sched->set_need_sync_empty_trash();
  user_mgr()->save({}, {}, 0, {}, {}, "u1");
  user_mgr()->sign_out(true);  // the service refused the token
  ASSERT_TRUE(user_mgr()->library_held());
  EXPECT_EQ(user_mgr()->held_user_id(), "u1");
  // Signed in again, not yet claimed: nothing is asked of the service.
  user_mgr()->save_token(cloud.token());
  cloud.clear_log();
  run_for(5);
  EXPECT_TRUE(cloud.requests().isEmpty());
  // Claimed: the unsent text and the trash emptying go up.
  user_mgr()->release_held_library();
  run_for(10);
  EXPECT_EQ(cloud.sheet("s1")->value("content"), "unsent");
  EXPECT_EQ(cloud.count("rubbish/delete"), 1);
  EXPECT_EQ(db()->load_info(QStringLiteral("sync_empty_trash")), "0");
}

}  // namespace
