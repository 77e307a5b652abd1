// The scheduler and the real encrypted store against the local service: a folder moved twice,
// the first move's answer lost on the way back (the service stored it).
#include <gtest/gtest.h>

#include <QCoreApplication>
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

// Shows: the service stored a folder's move but its answer was lost; the folder is moved again
// here: the service refuses the second move as stale and the store takes the first one back.
// Sound: the folder ends where it was moved last, here and on the service.
TEST(SyncFolderMove, DISABLED_ASecondMoveAfterALostAnswerHolds) {
  testsupport::clear_deploy_settings();
  LocalCloudProcess service;
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  ASSERT_EQ(service.configure_client(), 0);
  const QString token = service.sign_in_apple(true);
  ASSERT_FALSE(token.isEmpty());
  ASSERT_TRUE(db()->working());
  user_mgr()->save_token(token);
  std::atomic<qint64> clock{5'000'000};
  plat::set_tick_source([&clock] { return clock.load(); });
  auto sched = std::make_unique<TznAPIScheduler>(false);
  auto passes = [&](int n) {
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
  };
  passes(3);
  const QString a = db()->new_group("a", "", "", 1, 0);
  const QString b = db()->new_group("b", "", "", 2, 0);
  const QString c = db()->new_group("c", "", "", 3, 0);
  const QString f = db()->new_group("f", "", a, 1, 0);
  passes(8);
  ASSERT_EQ(parent_there(service, token, f), a);

  // The move into b reaches the service; its answer never reaches the store.
  db()->update_group_parent(f, b, 1, a, 1);
  TznDictArray answer;
  bool need_sync = false;
  ASSERT_TRUE(api_caller()->batch_update_directory(db()->get_need_sync_updated_groups(), answer, need_sync));
  ASSERT_EQ(parent_there(service, token, f), b);

  db()->update_group_parent(f, c, 1, b, 1);
  passes(8);
  const std::string names = " (a " + a.toStdString() + ", b " + b.toStdString() + ")";
  EXPECT_EQ(parent_here(f).toStdString(), c.toStdString()) << names;
  EXPECT_EQ(parent_there(service, token, f).toStdString(), c.toStdString()) << names;

  sched.reset();
  TznThread::wait_for_all_workers(10000);
  QCoreApplication::processEvents();
  plat::set_tick_source({});
}

}  // namespace
