// The real program, signed in against the local service, killed while the service holds a new
// sheet's creation and a content upload open, then started again: every text reaches the
// service once and no row stays uploading.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <memory>

#include "common/test_cloud.h"
#include "common/test_support.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/user_mgr.h"

namespace {

using testsupport::TestCloud;
using testsupport::wait_until;

constexpr int kWaitMs = 60000;  // a bound for conditions, reached at once unless something hangs

// Reads the program's store beside it, as it is (opening it through the store would reset
// interrupted uploads).
TznResults read_store(const QString& sql) {
  TSQLite3Database conn;
  conn.open(db_file_path(), SQLITE_OPEN_READWRITE);
  conn.key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
  conn.set_busy_timeout(kWaitMs);
  TznResults rows;
  run_query(&conn, sql, {}, rows);
  return rows;
}

int count_in_store(const QString& where) {
  return read_store(QStringLiteral("SELECT COUNT(*) FROM sheets WHERE ") + where).value(0).value(0).toInt();
}

TEST(SyncRestart, KilledDuringUploadsEveryTextReachesTheServiceOnce) {
  TestCloud cloud;
  cloud.configure_client();
  {
    // A signed-in library in step with the service, with one new sheet and one edited sheet.
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(cloud.token());
    db()->sync_groups(cloud.folders());
    cloud.server_put_sheet("e1", GROUP_INBOX, "base text");
    const TznStringDict s = *cloud.sheet("e1");
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES ('e1', '0', '0', 0, 0, 1000, 1000, 0, 1, 'edited text', ?, ?, 0)",
                {s["usn"], s["content_usn"]});
    db()->new_sheet_with_group(GROUP_INBOX, false, 0, {}, "new text");
    free_user_mgr();
    free_db();
  }
  cloud.delay("article", 60000);
  cloud.delay("article/update", 60000);
  {
    auto first = testsupport::start_offscreen_vello(kWaitMs);
    ASSERT_TRUE(wait_until([&] { return cloud.count("article") >= 1 && cloud.count("article/update") >= 1; }, kWaitMs));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(kWaitMs));
  }
  cloud.clear_faults();
  EXPECT_EQ(count_in_store("need_sync = 3"), 1);  // the creation was in flight

  auto second = testsupport::start_offscreen_vello(kWaitMs);
  const bool settled = wait_until(
      [] {
        return count_in_store("need_sync IN (2, 3) OR need_sync_content <> 0") == 0 &&
               count_in_store("guid = 'e1'") == 1;
      },
      kWaitMs);
  ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
  ASSERT_TRUE(second->waitForFinished(kWaitMs));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(settled) << count_in_store("need_sync IN (2, 3)") << " " << count_in_store("need_sync_content <> 0");

  EXPECT_EQ(count_in_store("need_sync = 3"), 0);
  int new_text = 0;
  int edited_text = 0;
  for (const QString& id : cloud.sheet_ids()) {
    const QString content = cloud.sheet(id)->value("content");
    new_text += content == "new text";
    edited_text += content.endsWith("edited text");
  }
  EXPECT_EQ(new_text, 1);
  // Sent once before the kill; a second time at most as one conflict copy.
  EXPECT_GE(edited_text, 1);
  EXPECT_LE(edited_text, 2);
  EXPECT_EQ(cloud.sheet("e1")->value("content"), "edited text");
  // The store holds what the service holds.
  for (const TznStringArray& r : read_store("SELECT guid, content FROM sheets WHERE folder = '0'"))
    EXPECT_EQ(cloud.sheet(r.value(0)).value_or(TznStringDict()).value("content"), r.value(1)) << r.value(0).toStdString();
}

}  // namespace
