// The scheduler and the real encrypted store against the local service: a folder moved twice,
// the first move's answer lost on the way back (the service stored it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "cloud/api_caller.h"
#include "cloud/api_scheduler.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using testsupport::LocalCloudProcess;
using testsupport::wait_until;

QString parent_here(const QString& folder) {
  const TznResults r = db()->query("SELECT parent_folder FROM groups WHERE guid = ? AND need_sync >= 0", {folder});
  return r.isEmpty() ? QStringLiteral("<none>") : r[0][0];
}

QString parent_there(const LocalCloudProcess& service, const QString& token, const QString& folder) {
  const auto a = service.api(QStringLiteral("alldata/directory"), token);
  const nlohmann::json j = nlohmann::json::parse(a.body.toStdString(), nullptr, false);
  if (j.is_discarded() || !j.contains("data")) return QStringLiteral("<no answer>");
  for (const auto& f : j["data"])
    if (f.value("local_id", std::string()) == folder.toStdString())
      return QString::fromStdString(f.value("primary_directory_local_id", std::string()));
  return QStringLiteral("<none>");
}

// The local service, this process's store signed in to a new account on it, and the scheduler on
// an injected clock.
class SyncFolderMove : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::clear_deploy_settings();
    ASSERT_TRUE(service.start()) << service.output().toStdString();
    ASSERT_EQ(service.configure_client(), 0);
    token = service.sign_in_apple(true);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(token);
    plat::set_tick_source([this] { return clock.load(); });
    sched = std::make_unique<TznAPIScheduler>(false);
    passes(3);
  }
  void TearDown() override {
    sched.reset();
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    plat::set_tick_source({});
  }
  // Passes far enough apart that each is due, each waited for until its work reached the store.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      clock += 200'000;
      sched->on_timer();
      for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(wait_until(
            [&] {
              return sched->running_workers() == 0 && !sched->passes_running() && TznThread::running_workers() == 0 &&
                     !sheet_model()->loading() && !group_tree()->loading_groups();
            },
            20000));
        QCoreApplication::processEvents();
      }
    }
  }
  // The changed folders of the store sent as the scheduler sends them; the service stores them
  // and the answer is thrown away, as when it is lost on the way back.
  void send_changes_and_lose_the_answer() {
    TznDictArray answer;
    bool need_sync = false;
    ASSERT_TRUE(api_caller()->batch_update_directory(db()->get_need_sync_updated_groups(), answer, need_sync));
  }

  LocalCloudProcess service;
  QString token;
  std::atomic<qint64> clock{5'000'000};
  std::unique_ptr<TznAPIScheduler> sched;
};

// A folder's move stored without its answer, moved again: the folder ends where it was moved
// last, here and on the service (the service first refuses the second move as stale).
TEST_F(SyncFolderMove, ASecondMoveAfterALostAnswerHolds) {
  const QString a = db()->new_group("a", "", "", 1, 0);
  const QString b = db()->new_group("b", "", "", 2, 0);
  const QString c = db()->new_group("c", "", "", 3, 0);
  const QString f = db()->new_group("f", "", a, 1, 0);
  passes(8);
  ASSERT_EQ(parent_there(service, token, f), a);

  // The move into b reaches the service; its answer never reaches the store.
  db()->update_group_parent(f, b, 1, a, 1);
  send_changes_and_lose_the_answer();
  ASSERT_EQ(parent_there(service, token, f), b);

  db()->update_group_parent(f, c, 1, b, 1);
  passes(8);
  const std::string names = " (a " + a.toStdString() + ", b " + b.toStdString() + ")";
  EXPECT_EQ(parent_here(f).toStdString(), c.toStdString()) << names;
  EXPECT_EQ(parent_there(service, token, f).toStdString(), c.toStdString()) << names;
}

// Two moves here, neither sent, while another device moves the folder: the service refuses the
// move from here as stale. Where the other device put it wins, unless that is where the folder
// lay here before its last move: then the move made here since goes over it.
TEST_F(SyncFolderMove, AMoveElsewhereWinsUnlessItIsWhereTheFolderLayHere) {
  const QString a = db()->new_group("a", "", "", 1, 0);
  const QString b = db()->new_group("b", "", "", 2, 0);
  const QString c = db()->new_group("c", "", "", 3, 0);
  const QString d = db()->new_group("d", "", "", 4, 0);
  for (const bool to_earlier_place : {false, true}) {
    SCOPED_TRACE(to_earlier_place ? "moved elsewhere where it lay here" : "moved elsewhere to another folder");
    const QString f = db()->new_group("f", "", "", 5, 0);
    passes(8);
    ASSERT_EQ(parent_there(service, token, f), "");
    db()->update_group_parent(f, a, 1, "", 1);
    db()->update_group_parent(f, b, 1, a, 1);
    // The other device sends what it holds: the folder with the service's number.
    const auto list = service.api(QStringLiteral("alldata/directory"), token);
    const nlohmann::json held = nlohmann::json::parse(list.body.toStdString(), nullptr, false);
    ASSERT_FALSE(held.is_discarded());
    std::string usn;
    for (const auto& g : held["data"])
      if (g.value("local_id", std::string()) == f.toStdString()) usn = g["usn"].dump();
    usn.erase(std::remove(usn.begin(), usn.end(), '"'), usn.end());
    const QString elsewhere = to_earlier_place ? a : d;
    const nlohmann::json moved = nlohmann::json::array(
        {{{"local_id", f.toStdString()}, {"usn", usn}, {"name", "f"}, {"icon", ""},
          {"primary_directory_local_id", elsewhere.toStdString()}, {"sort", "1"}, {"sort_type", "0"},
          {"history_primary_directory_id", ""}}});
    ASSERT_EQ(service.api(QStringLiteral("directory/batch"), token,
                          {{QStringLiteral("data"), QString::fromStdString(moved.dump())},
                           {QStringLiteral("usn"), QString::fromStdString(usn)}},
                          true)
                  .status,
              200);
    ASSERT_EQ(parent_there(service, token, f), elsewhere);

    passes(8);
    const QString ends_in = to_earlier_place ? b : d;
    EXPECT_EQ(parent_here(f).toStdString(), ends_in.toStdString());
    EXPECT_EQ(parent_there(service, token, f).toStdString(), ends_in.toStdString());
  }
}

// A folder's move into the trash stored without its answer, put back, the trash emptied: the
// folder and its sheet stay, out of the trash, on both sides.
TEST_F(SyncFolderMove, AFolderPutBackAfterALostAnswerSurvivesTheEmptiedTrash) {
  const QString f = db()->new_group("f", "", "", 1, 0);
  const QString sheet = db()->new_sheet_with_group(f, false, 0, {}, "kept in f");
  passes(8);
  ASSERT_EQ(parent_there(service, token, f), "");

  db()->update_group_parent(f, GROUP_TRASH, 0, "", 1);
  send_changes_and_lose_the_answer();
  ASSERT_EQ(parent_there(service, token, f), GROUP_TRASH);

  db()->update_group_parent(f, "", 1, "", 0);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  passes(12);
  EXPECT_EQ(parent_here(f).toStdString(), "");
  EXPECT_EQ(parent_there(service, token, f).toStdString(), "");
  const TznResults kept = db()->query("SELECT content FROM sheets WHERE guid = ? AND need_sync >= 0", {sheet});
  EXPECT_EQ(kept.value(0).value(0).toStdString(), "kept in f");
}

}  // namespace
