// Synchronisation while the data disk is full: the store refuses a write that a pass needs, the
// user makes room, and synchronisation goes on where it stopped.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <memory>

#include "cloud/scheduler_fixture.h"
#include "common/small_disk.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/user_mgr.h"

namespace {

using schedtest::row;

class SyncFullDiskTest : public schedtest::SchedulerFixture {
 protected:
  // The store's folder on a small disk of its own, mounted before the store opens.
  SyncFullDiskTest() : disk(std::make_unique<testsupport::SmallDisk>(get_user_data_dir(), "2m")) {}
  void SetUp() override {
    if (!disk->mounted()) GTEST_SKIP() << "needs root to mount a small filesystem for the data folder";
    SchedulerFixture::SetUp();
  }
  // A tick as the running program makes it: an error that leaves the scheduler is caught and
  // logged by the application, and the program goes on.
  void guarded_tick() {
    try {
      sched->on_timer();
    } catch (const ESQLite3Error&) {
    }
    settle();
  }
  std::unique_ptr<testsupport::SmallDisk> disk;
};

// A refreshed token that the full store refuses is given up (the old one stays) and the next
// ticks run as before.
TEST_F(SyncFullDiskTest, ATokenRefreshOnAFullDiskDoesNotStopSynchronisation) {
  cloud.server_put_sheet("s1", GROUP_INBOX, "base");
  insert_in_step("s1");
  cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", 3600}}, TestCloud::kAlways);  // the token runs out soon: the next check refreshes it
  start();
  advance(1);
  guarded_tick();  // asks how long the token lasts
  ASSERT_EQ(cloud.count("jwt/validity"), 1);
  ASSERT_TRUE(disk->fill());
  advance(1);
  guarded_tick();  // the refresh; its token cannot be stored
  ASSERT_EQ(cloud.count("jwt/refresh"), 1);
  disk->make_room();
  ASSERT_EQ(db()->update_sheet_content("s1", "typed after room was made", QDateTime::currentDateTime(), 0, 0),
            TznContentSave::saved);
  for (int i = 0; i < 30; ++i) {
    advance(1);
    guarded_tick();
  }
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "typed after room was made");
  EXPECT_EQ(row("s1").content_state, 0);
}

}  // namespace

namespace {

// The real program refreshing its token on a full data disk gives the refresh up and goes on
// synchronising once the disk has room.
TEST(SyncFullDiskProgram, ATokenRefreshOnAFullDiskDoesNotStopTheProgramsSynchronisation) {
  testsupport::SmallDisk disk(get_user_data_dir(), "2m");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem for the data folder";
  testsupport::TestCloud cloud;
  cloud.configure_client();
  cloud.answer_envelope("jwt/validity", 200, "success", nlohmann::json{{"validity_period", 3600}}, TestCloud::kAlways);  // the token runs out soon: the program refreshes it
  cloud.server_put_sheet("s1", GROUP_INBOX, "base");
  {
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(cloud.token());
    db()->sync_groups(cloud.folders());
    const TznStringDict s = *cloud.sheet("s1");
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES ('s1', '0', '0', 0, 0, 1000, 1000, 0, 0, 'base', ?, ?, 0)",
                {s["usn"], s["content_usn"]});
    free_user_mgr();
    free_db();
  }
  auto started = testsupport::start_offscreen_vello();
  ASSERT_EQ(started->state(), QProcess::Running);
  QProcess& program = *started;
  ASSERT_TRUE(testsupport::wait_until([&] { return cloud.count("jwt/validity") >= 1; }, 60000));
  ASSERT_TRUE(disk.fill());
  const bool refreshed = testsupport::wait_until([&] { return cloud.count("jwt/refresh") >= 1; }, 20000);
  disk.make_room();
  bool sent = false;
  if (refreshed) {
    // Typed into the sheet: its row is changed in the program's store.
    TSQLite3Database conn;
    conn.open(db_file_path(), SQLITE_OPEN_READWRITE);
    conn.key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
    conn.set_busy_timeout(60000);
    TznResults rows;
    run_query(&conn, "UPDATE sheets SET content = 'typed after room was made', need_sync_content = 1 WHERE guid = 's1'",
              {}, rows);
    sent = testsupport::wait_until(
        [&] { return cloud.sheet("s1")->value("content") == QLatin1String("typed after room was made"); }, 30000);
  }
  program.terminate();
  program.waitForFinished(60000);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(sent);
}

}  // namespace
