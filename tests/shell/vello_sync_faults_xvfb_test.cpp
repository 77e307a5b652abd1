// The real program against the local service under faults: killed (SIGKILL) after the service
// stored an edited text whose answer had not arrived, and signed out by a refused token with
// unsent work in its store, which the test reads back while the program runs.
#include <gtest/gtest.h>

#include <QProcess>

#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/cipher.h"
#include "shell/xvfb_fixture.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/token_cipher.h"
#include "store/user_mgr.h"

namespace {

using namespace xvfbtest;
using testsupport::TestCloud;

// One value of the program's store, read while it runs (empty while the store is busy).
QString stored(const QString& sql) {
  return store_rows(db_file_path(), sql).join(QLatin1Char('\n')).trimmed();
}

// A store in step with the local service (its folders and guide sheets), signed in as "u1".
void mirror_service(TestCloud& cloud) {
  cloud.configure_client();
  testsupport::set_deploy_setting(QStringLiteral("analytics_base"), cloud.base() + QStringLiteral("/stats"));
  db()->sync_groups(cloud.folders());
  for (const QString& id : cloud.sheet_ids()) {
    const TznStringDict s = *cloud.sheet(id);
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES (?, ?, ?, 0, 0, 1000, 1000, 0, 0, ?, ?, ?, 0)",
                {id, s["directory_local_id"], s["directory_local_id"], s["content"], s["usn"], s["content_usn"]});
  }
  user_mgr()->save_token(cloud.token());
  user_mgr()->save(QStringLiteral("Ann"), {}, 0, {}, {}, QStringLiteral("u1"));
  cloud.set_profile({{"_id", "u1"}, {"name", "Ann"}});  // the account the store holds
  cloud.set_latest_build(QString());
}

void add_edited_sheet(TestCloud& cloud, const QString& id, const QString& server_text, const QString& local_text) {
  cloud.server_put_sheet(id, GROUP_INBOX, server_text);
  const TznStringDict s = *cloud.sheet(id);
  db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
              "need_sync, need_sync_content, content, version, version_content, pos) "
              "VALUES (?, '0', '0', 1, 1, 1000, 1000, 0, 1, ?, ?, ?, 0)",
              {id, local_text, s["usn"], s["content_usn"]});
}

QStringList own_ids_on(const TestCloud& cloud) {
  QStringList ids = cloud.sheet_ids();
  for (const QString& g : TestCloud::guide_sheet_ids()) ids.removeAll(g);
  return ids;
}

bool tools_or_skip() { return !tools_missing(); }

TEST(VelloSyncFaultsXvfb, AKillAfterTheServiceStoredAnEditLeavesNoConflictCopy) {
  if (!tools_or_skip()) GTEST_SKIP() << "no Xvfb or xdotool";
  TestCloud cloud;
  mirror_service(cloud);
  add_edited_sheet(cloud, "s1", "old text", "new text");
  // The service stores the upload at once and would answer only much later.
  cloud.delay("article/update", 120000);
  free_db();

  {
    VelloOnX app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(testsupport::wait_until([&] { return cloud.sheet("s1")->value("content") == "new text"; }, kWaitMs));
    app.vello.kill();  // SIGKILL: the answer never arrives
    ASSERT_TRUE(app.vello.waitForFinished(kWaitMs));
  }
  EXPECT_EQ(stored("SELECT need_sync_content FROM sheets WHERE guid = 's1'"), "1");

  VelloOnX again;
  ASSERT_TRUE(again.start());
  // The upload goes again, the service holds the same text: no copy on either side.
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return stored("SELECT need_sync_content FROM sheets WHERE guid = 's1'") == "0"; }, kWaitMs));
  EXPECT_GE(cloud.count("article/update"), 2);
  EXPECT_EQ(stored("SELECT count(*) FROM sheets WHERE need_sync >= 0 AND content = 'new text'"), "1");
  EXPECT_EQ(own_ids_on(cloud), QStringList{"s1"});
  EXPECT_EQ(cloud.sheet("s1")->value("content"), "new text");
  again.vello.kill();
  again.vello.waitForFinished(kWaitMs);
}

TEST(VelloSyncFaultsXvfb, ARefusedTokenKeepsUnsentWorkUntilTheSameAccountSignsInAgain) {
  if (!tools_or_skip()) GTEST_SKIP() << "no Xvfb or xdotool";
  TestCloud cloud;
  mirror_service(cloud);
  add_edited_sheet(cloud, "s1", "old text", "typed offline");
  db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
              "need_sync, need_sync_content, content, version, version_content, pos) "
              "VALUES ('n1', '0', '0', 2, 2, 1000, 1000, 2, 0, 'a new sheet', 0, 0, 0)");
  cloud.force_unauthorized(100000);  // a proxy that answers 401 to everything
  free_db();

  {
    VelloOnX app;
    ASSERT_TRUE(app.start());
    // Signed out: the token is gone from the store, the library is held with its unsent work.
    ASSERT_TRUE(testsupport::wait_until([&] { return stored("SELECT value FROM info WHERE key = 'library_held'") == "1"; },
                                        kWaitMs));
    EXPECT_EQ(stored("SELECT value FROM info WHERE key = 'library_held_user'"), "u1");
    EXPECT_EQ(stored("SELECT content FROM sheets WHERE guid = 's1'"), "typed offline");
    EXPECT_EQ(stored("SELECT need_sync_content FROM sheets WHERE guid = 's1'"), "1");
    // The new sheet is still to be created: never sent (2), or sent and refused (3), which goes
    // again as a creation.
    const QString n1 = stored("SELECT need_sync FROM sheets WHERE guid = 'n1'");
    EXPECT_TRUE(n1 == "2" || n1 == "3") << n1.toStdString();
    // The sign-in screen and the note: a window of the program's own besides the main one.
    EXPECT_TRUE(testsupport::wait_until([&] {
      return run(tool("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^Vello$")}, app.env).split('\n', Qt::SkipEmptyParts).size() >= 2;
    }, kWaitMs));
    app.vello.kill();
    ASSERT_TRUE(app.vello.waitForFinished(kWaitMs));
  }
  EXPECT_EQ(cloud.sheet("s1")->value("content"), "old text");

  // The same account signs in again (its token handed to the store as the sign-in does) and
  // the service answers again: the held work goes up.
  cloud.clear_faults();
  const QString cipher = encrypt_string(QStringLiteral("token") + cloud.token(),
                                      token_cipher::derive_key(user_mgr()->device_uuid(), token_cipher::load_or_make_salt()));
  stored(QStringLiteral("UPDATE info SET value = '%1' WHERE key = 'token'").arg(cipher));
  VelloOnX again;
  ASSERT_TRUE(again.start());
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        return cloud.sheet("s1")->value("content") == "typed offline" && cloud.sheet("n1") &&
               cloud.sheet("n1")->value("content") == "a new sheet";
      },
      kWaitMs));
  EXPECT_TRUE(testsupport::wait_until([&] { return stored("SELECT value FROM info WHERE key = 'library_held'") == "0"; },
                                      kWaitMs));
  EXPECT_EQ(cloud.count("user/info") >= 1, true);
  again.vello.kill();
  again.vello.waitForFinished(kWaitMs);
}

}  // namespace
