// The synchronisation scheduler against the local service: a driven tick on an injected clock,
// the content pass, the folder-and-sheet pass, the account pass and the shut-down flush.
#include <gtest/gtest.h>

#include <QTimer>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "cloud/api_caller.h"
#include "cloud/api_scheduler.h"
#include "cloud/scheduler_fixture.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using schedtest::row;
using testsupport::TestCloud;
using testsupport::wait_until;

class SchedulerTest : public schedtest::SchedulerFixture {};

// ---------------------------------------------------------------- content pass

TEST_F(SchedulerTest, ChangedSheetsGoUpOnePerPassInStoreOrder) {
  const QStringList ids{"s1", "s2", "s3", "s4", "s5"};
  for (const QString& id : ids) add_edited_sheet(id, "old " + id, "new " + id);
  start();
  for (int pass = 1; pass <= 5; ++pass) {
    tick();
    EXPECT_EQ(sent_ids("article/update"), ids.mid(0, pass));
    // Not due again within the second.
    sched->on_timer();
    settle();
    EXPECT_EQ(cloud.count("article/update"), pass);
    advance(1);
  }
  for (const QString& id : ids) {
    EXPECT_EQ(cloud.sheet(id)->value("content"), "new " + id);
    EXPECT_EQ(row(id).content_state, CONTENT_IN_STEP) << id.toStdString();
  }
  // Nothing left: the next pass looks again only after 10 s.
  tick();
  cloud.clear_log();
  advance(9);
  tick();
  EXPECT_EQ(cloud.count("article/update"), 0);
}

TEST_F(SchedulerTest, SevenWaitingSheetsDownloadThreeAtATime) {
  for (int i = 1; i <= 7; ++i) add_waiting_sheet(QString("w%1").arg(i), QString("text %1").arg(i));
  cloud.delay(QString(), 300, 100);  // every answer a little late, so the three overlap
  start();
  sched->on_timer();
  ASSERT_TRUE(wait_until([this] { return sched->syncing_sheet_content() == 3; }));
  // While they run, no pass starts another.
  advance(1);
  sched->on_timer();
  settle();
  int downloaded = 0;
  for (int i = 1; i <= 7; ++i) downloaded += row(QString("w%1").arg(i)).content_state == CONTENT_IN_STEP;
  EXPECT_EQ(downloaded, 3);
  int gets = 0;
  for (const auto& r : cloud.requests())
    if (r.key.startsWith("article/w")) ++gets;
  EXPECT_EQ(gets, 3);
  for (int pass = 0; pass < 4; ++pass) {
    advance(1);
    tick();
  }
  for (int i = 1; i <= 7; ++i) {
    const QString id = QString("w%1").arg(i);
    EXPECT_EQ(row(id).content, QString("text %1").arg(i));
    EXPECT_EQ(row(id).content_state, CONTENT_IN_STEP);
    EXPECT_EQ(cloud.count("article/" + id), 1) << id.toStdString();  // never twice
  }
}

TEST_F(SchedulerTest, ConflictOnBothSidesKeepsBothTexts) {
  add_edited_sheet("x", "base", "mine");
  cloud.server_edit_sheet("x", "theirs");
  start();
  tick();  // the upload meets the newer text: the local one becomes a copy
  advance(0);
  tick();  // forced: the service's text comes down at once
  EXPECT_EQ(row("x").content, "theirs");
  EXPECT_EQ(row("x").content_state, CONTENT_IN_STEP);
  QString copy;
  for (const auto& r : db()->query("SELECT guid, content FROM sheets WHERE content LIKE '%mine'")) copy = r[0];
  ASSERT_FALSE(copy.isEmpty());
  // The copy went up as a new sheet at once.
  ASSERT_TRUE(cloud.sheet(copy));
  EXPECT_TRUE(cloud.sheet(copy)->value("content").endsWith("mine"));
  EXPECT_EQ(cloud.sheet("x")->value("content"), "theirs");
}

TEST_F(SchedulerTest, FailedUploadLeavesTheRowChangedForALaterPass) {
  add_edited_sheet("a", "old a", "new a");
  add_edited_sheet("b", "old b", "new b");
  struct Fault {
    const char* what;
    std::function<void(TestCloud&)> arm;
  };
  const Fault faults[] = {
      {"dropped", [](TestCloud& c) { c.drop("article/update"); }},
      {"HTTP 500", [](TestCloud& c) { c.fail_http("article/update", 500); }},
  };
  start();
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    db()->query("UPDATE sheets SET need_sync_content = 1, content = 'again ' || content WHERE guid IN ('a', 'b')");
    f.arm(cloud);
    cloud.clear_log();
    advance(1);
    tick();
    EXPECT_EQ(row("a").content_state, CONTENT_CHANGED);
    // The refused sheet goes behind the other, which is not held back by it.
    advance(1);
    tick();
    EXPECT_EQ(sent_ids("article/update"), (QStringList{"a", "b"}));
    EXPECT_EQ(row("b").content_state, CONTENT_IN_STEP);
    advance(1);
    tick();
    EXPECT_EQ(row("a").content_state, CONTENT_IN_STEP);
    EXPECT_EQ(cloud.sheet("a")->value("content"), row("a").content);
  }
}

TEST_F(SchedulerTest, AnswerNamingAnotherSheetIsAFailure) {
  add_edited_sheet("a", "old a", "new a");
  add_edited_sheet("b", "old b", "new b");
  cloud.answer_envelope("article/update", 200, "success",
                        nlohmann::json{{"local_id", "b"}, {"content_usn", 99}, {"usn", 99}});
  start();
  tick();
  EXPECT_EQ(row("a").content_state, CONTENT_CHANGED);
  EXPECT_EQ(row("b").content_state, CONTENT_CHANGED);
  EXPECT_EQ(db()->query("SELECT version_content FROM sheets WHERE guid = 'b'")[0][0],
            cloud.sheet("b")->value("content_usn"));
}

// A sheet that the service no longer has is erased behind the views: the list drops it, and an
// edit still waiting in the editor is kept as a new sheet rather than saved into no row.
TEST_F(SchedulerTest, DownloadFindingTheSheetGoneRemovesItThroughTheSheetModel) {
  add_waiting_sheet("gone", "text");
  cloud.server_delete_sheet("gone");
  sheet_model()->open_groups({GROUP_INBOX});
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  ASSERT_TRUE(sheet_model()->set_cur_selected_sheets({"gone"}));
  ASSERT_TRUE(sheet_model()->editing_sheet());
  sheet_model()->editing_sheet()->real_edited("typed meanwhile", 5);
  start();
  tick();
  EXPECT_TRUE(db()->query("SELECT 1 FROM sheets WHERE guid = 'gone'").isEmpty());
  QStringList listed;
  sheet_model()->get_sheet_guid_list(listed);
  EXPECT_FALSE(listed.contains("gone"));
  EXPECT_EQ(db()->query("SELECT COUNT(*) FROM sheets WHERE content LIKE '%typed meanwhile'")[0][0], "1");
}

// ---------------------------------------------------------------- folder pass

TEST_F(SchedulerTest, NewFoldersGoUpTenSecondsApartWithAnotherClientAnd180Alone) {
  for (const int clients : {2, 1}) {
    SCOPED_TRACE(clients);
    const qint64 gap = clients > 1 ? 10 : 180;
    cloud.answer_envelope("sync/*", 200, "success", nlohmann::json{{"count", clients}, {"time", 240000}}, TestCloud::kAlways);
    start();
    advance(10);
    tick();  // presence is asked 10 s after the start; the first folder pass pulls
    ASSERT_EQ(sched->online_clients(), clients);
    const QStringList ids{db()->new_group("f1", "", "", 1, 0), db()->new_group("f2", "", "", 2, 0)};
    advance(gap);
    tick();
    EXPECT_EQ(sent_ids("directory"), ids.mid(0, 1));
    advance(gap - 1);
    tick();
    EXPECT_EQ(sent_ids("directory"), ids.mid(0, 1));
    advance(1);
    tick();
    EXPECT_EQ(sent_ids("directory"), ids);
    EXPECT_TRUE(cloud.folder(ids[1]));
    sched.reset();
    cloud.clear_log();
  }
}

TEST_F(SchedulerTest, FirstPullListsEverySheetAndLaterOnesSendTheLocalList) {
  start();
  tick();
  ASSERT_EQ(cloud.requests_for("alldata/article").size(), 1);
  EXPECT_EQ(cloud.requests_for("alldata/article")[0].form.value("data"), "[]");
  EXPECT_TRUE(sched->done_fullcheck());
  tick();  // the full check makes the next pass due at once
  ASSERT_EQ(cloud.requests_for("alldata/article").size(), 2);
  EXPECT_NE(cloud.requests_for("alldata/article")[1].form.value("data"), "[]");
}

TEST_F(SchedulerTest, EmptiedTrashPurgesWhatTheRequestConfirmed) {
  cloud.server_put_folder({{"local_id", "binned"}, {"name", "B"}, {"primary_directory_local_id", GROUP_TRASH}});
  db()->sync_groups(cloud.folders());
  start();
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  cloud.fail_http("rubbish/delete", 500);
  // Due at every tick while it fails (the folders marked by it are sent first).
  for (int i = 0; i < 4 && sched->need_sync_empty_trash(); ++i) tick();
  EXPECT_EQ(cloud.count("rubbish/delete"), 2);
  EXPECT_FALSE(sched->need_sync_empty_trash());
  EXPECT_EQ(db()->load_info("sync_empty_trash"), "0");
  EXPECT_TRUE(db()->query("SELECT 1 FROM groups WHERE guid = 'binned'").isEmpty());
  EXPECT_EQ(cloud.folder("binned")->value("deleted"), "1");
}

// ---------------------------------------------------------------- account pass

TEST_F(SchedulerTest, SettingsChangedBeforeTheFirstDownloadAreReplacedByTheServices) {
  cloud.set_settings("service footer", 333);
  option()->set_export_footer("local footer");
  start();
  sched->set_need_upload_settings();
  tick();
  EXPECT_FALSE(sched->need_update_settings());
  advance(4);
  tick();
  EXPECT_EQ(option()->get_export_footer(), "service footer");
  EXPECT_EQ(option()->reading_speed(), 333);
  EXPECT_TRUE(sched->synced_settings());
  for (const auto& r : cloud.requests_for("user/set")) EXPECT_EQ(r.method, "GET");

  // Once downloaded, a change goes up, and a download meanwhile does not undo it.
  option()->set_export_footer("my footer");
  sched->set_need_upload_settings();
  sched->set_need_sync_settings();
  cloud.delay("user/set", 200, 1);
  advance(1);
  tick();
  advance(1);
  tick();
  EXPECT_EQ(cloud.settings().first, "my footer");
  EXPECT_EQ(option()->get_export_footer(), "my footer");
  EXPECT_FALSE(sched->need_update_settings());
}

TEST_F(SchedulerTest, TokenIsRefreshedBelow360DaysOfValidity) {
  for (const int days : {300, 400}) {
    SCOPED_TRACE(days);
    user_mgr()->save_token(cloud.token());
    db()->save_info("token_seconds", QString::number(qint64(days) * 86400));
    cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", qint64(days) * 86400}}, TestCloud::kAlways);
    cloud.clear_log();
    start();
    EXPECT_EQ(sched->token_seconds_left(), qint64(days) * 86400);
    const QString before = user_mgr()->token();
    tick();  // the validity is asked first
    EXPECT_EQ(cloud.count("jwt/validity"), 1);
    tick();
    if (days < 360) {
      EXPECT_EQ(cloud.count("jwt/refresh"), 1);
      EXPECT_NE(user_mgr()->token(), before);
      EXPECT_TRUE(cloud.token_valid(user_mgr()->token()));
      tick();  // the new token's validity
      EXPECT_EQ(cloud.count("jwt/validity"), 2);
      EXPECT_TRUE(user_mgr()->signed_in());
    } else {
      for (int i = 0; i < 3; ++i) tick();
      EXPECT_EQ(cloud.count("jwt/refresh"), 0);
    }
    sched.reset();
  }
}

// The program is asked to quit (which ends every running event loop) while the tick waits for
// the token check: the wait still lasts until the check's worker has ended and its answer is in.
TEST_F(SchedulerTest, TokenCheckOutlastsAQuitOfTheApplication) {
  cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", qint64(400) * 86400}}, TestCloud::kAlways);
  cloud.delay("jwt/validity", 300);
  start();
  qint64 seen = -1;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    sched->on_timer();
    seen = sched->token_seconds_left();
  });
  QCoreApplication::exec();
  EXPECT_EQ(seen, qint64(400) * 86400);
  EXPECT_EQ(cloud.count("jwt/validity"), 1);
  settle();
}

TEST_F(SchedulerTest, RefreshedTokenThatCannotGoIntoAHeaderIsNotSaved) {
  db()->save_info("token_seconds", QString::number(qint64(10) * 86400));
  cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", qint64(10) * 86400}}, TestCloud::kAlways);
  cloud.answer_envelope("jwt/refresh", 200, "success", nlohmann::json{{"token", "bad token\r\nX-Evil: 1"}});
  start();
  tick();
  tick();
  EXPECT_EQ(user_mgr()->token(), cloud.token());
  EXPECT_EQ(sched->token_seconds_left(), qint64(10) * 86400);  // tried again later
}

// ---------------------------------------------------------------- sessions

TEST_F(SchedulerTest, RejectedTokenSignsOutOnceAndNothingOfTheOldAccountReachesTheNext) {
  add_edited_sheet("s", "old", "new");
  int sign_outs = 0;
  // What the main window does on the message: the library stays, held for its account.
  TznMessageObserver window([&](int msg, qintptr, qintptr) {
    if (msg == MSG_INVALID_TOKEN && user_mgr()->signed_in()) {
      ++sign_outs;
      user_mgr()->sign_out(true);
    }
  });
  start();
  sched->set_need_sync_empty_trash();
  sched->set_need_upload_username();
  cloud.force_unauthorized(100);
  tick();
  ASSERT_TRUE(wait_until([&] { return sign_outs == 1; }));
  const int requests = cloud.requests().size();
  for (int i = 0; i < 3; ++i) {
    advance(200);
    tick();
  }
  EXPECT_EQ(cloud.requests().size(), requests);
  EXPECT_EQ(sign_outs, 1);
  EXPECT_EQ(row("s").content_state, CONTENT_CHANGED);  // no merge of an answer

  // Another account signs in: the main window empties the held library for it, and the old
  // account's pending requests are gone.
  cloud.clear_faults();
  cloud.clear_log();
  db()->clear();
  user_mgr()->save_token(cloud.token());
  user_mgr()->release_held_library();
  for (int i = 0; i < 3; ++i) {
    advance(200);
    tick();
  }
  EXPECT_GT(cloud.requests().size(), 0);
  EXPECT_EQ(cloud.count("rubbish/delete"), 0);
  EXPECT_EQ(cloud.count("user/update"), 0);
  EXPECT_FALSE(sched->need_sync_empty_trash());
}

TEST_F(SchedulerTest, AnswersBegunBeforeASignOutAreDropped) {
  add_waiting_sheet("w", "server text");
  cloud.delay("article/w", 300);
  start();
  sched->on_timer();
  ASSERT_TRUE(wait_until([this] { return sched->syncing_sheet_content() == 1; }));
  user_mgr()->sign_out();
  settle();
  EXPECT_EQ(row("w").content_state, CONTENT_NOT_DOWNLOADED);
  EXPECT_TRUE(row("w").content.isEmpty());
}

// ---------------------------------------------------------------- shut-down flush

TEST_F(SchedulerTest, FlushSendsEveryChangedSheet) {
  add_edited_sheet("a", "old a", "new a");
  add_edited_sheet("b", "old b", "new b");
  start();
  sched->set_should_terminate();
  EXPECT_TRUE(sched->terminated());
  EXPECT_EQ(cloud.sheet("a")->value("content"), "new a");
  EXPECT_EQ(cloud.sheet("b")->value("content"), "new b");
  EXPECT_EQ(cloud.count("alldata/directory"), 0);  // no other pass runs
  EXPECT_EQ(sched->running_workers(), 0);
}

TEST_F(SchedulerTest, FlushWithADeadNetworkStopsAtTheFirstFailure) {
  add_edited_sheet("a", "old a", "new a");
  add_edited_sheet("b", "old b", "new b");
  start();
  // A failure from long before the flush does not end it early.
  cloud.drop("article/nothing");
  TznStringDict ignored;
  EXPECT_FALSE(api_caller()->get_sheet("nothing", ignored));
  ASSERT_EQ(TznAPICaller::last_result(), -100);
  sched->set_should_terminate();
  EXPECT_EQ(cloud.count("article/update"), 2);  // both went up
  db()->query("UPDATE sheets SET need_sync_content = 1 WHERE guid IN ('a', 'b')");
  sched = std::make_unique<TznAPIScheduler>(false);
  cloud.clear_log();
  cloud.drop(QString(), 100);
  sched->set_should_terminate();
  EXPECT_EQ(cloud.count("article/update"), 1);
  EXPECT_EQ(row("a").content_state, CONTENT_CHANGED);
  EXPECT_EQ(row("b").content_state, CONTENT_CHANGED);
  EXPECT_EQ(sched->running_workers(), 0);
}

TEST_F(SchedulerTest, FlushGivingUpOnAHangingRequestLeavesNoWorkerBehind) {
  add_edited_sheet("a", "old a", "new a");
  cloud.delay("article/update", 5000);
  // The clock runs a hundred times faster than the wall: the 60 s limit comes within a second.
  QElapsedTimer wall;
  wall.start();
  const qint64 base = m_now;
  plat::set_tick_source([&wall, base] { return base + wall.elapsed() * 100; });
  start();
  sched->set_should_terminate();
  EXPECT_LT(wall.elapsed(), 4000);
  EXPECT_TRUE(sched->terminated());
  EXPECT_EQ(sched->running_workers(), 0);
  EXPECT_EQ(TznAPICaller::running_engine_count(), 0);
  EXPECT_EQ(row("a").content_state, CONTENT_CHANGED);
  sched.reset();
  plat::set_tick_source([this] { return m_now.load(); });
}

TEST_F(SchedulerTest, SignedOutTheTickMakesNoRequest) {
  user_mgr()->sign_out();
  start();
  for (int i = 0; i < 3; ++i) {
    advance(200);
    tick();
  }
  EXPECT_TRUE(cloud.requests().isEmpty());
}

}  // namespace
