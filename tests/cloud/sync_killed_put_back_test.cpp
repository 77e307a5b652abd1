// The real program against the local service: a move into the trash reaches the service but its
// answer does not reach the program, which is killed; offline at the next start the user puts
// the sheet back and empties the trash, then the program goes online.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QProcess>
#include <memory>

#include "common/test_cloud.h"
#include "common/test_support.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/user_mgr.h"

namespace {

using testsupport::TestCloud;
using testsupport::wait_until;

constexpr int kProgramWaitMs = 60000;

// Killed once a move to the trash was stored without its answer; put back, typed into, the trash
// emptied: the sheet stays in the inbox on both sides with the text typed into it.
TEST(SyncKilledPutBack, ASheetPutBackAfterAKillSurvivesTheEmptiedTrash) {
  TestCloud cloud;
  cloud.configure_client();
  cloud.server_put_sheet("s1", GROUP_INBOX, "old text");
  {
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(cloud.token());
    db()->sync_groups(cloud.folders());
    const TznStringDict s = *cloud.sheet("s1");
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES ('s1', '0', '0', 0, 0, 1000, 1000, 0, 0, 'old text', ?, ?, 0)",
                {s["usn"], s["content_usn"]});
    db()->update_sheet_group("s1", GROUP_TRASH, GROUP_INBOX, 0);
    free_user_mgr();
    free_db();
  }
  cloud.lose_answer("article/batch", 1000);
  {
    auto first = testsupport::start_offscreen_vello(kProgramWaitMs);
    ASSERT_TRUE(
        wait_until([&] { return cloud.sheet("s1")->value("directory_local_id") == GROUP_TRASH; }, kProgramWaitMs));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(kProgramWaitMs));
  }
  cloud.clear_faults();
  {
    // Offline at the next start: put back, typed into, the trash emptied.
    allow_db_reopen();
    ASSERT_TRUE(db()->working());
    db()->update_sheet_group("s1", GROUP_INBOX, 0);
    db()->update_sheet_content("s1", "kept", QDateTime::currentDateTime(), 0, 0);
    db()->empty_trash(false);
    db()->save_info(QStringLiteral("sync_empty_trash"), QStringLiteral("1"));
    free_db();
  }
  auto second = testsupport::start_offscreen_vello(kProgramWaitMs);
  const bool emptied = wait_until([&] { return cloud.count("rubbish/delete") >= 1; }, kProgramWaitMs);
  wait_until([] { return false; }, 5000);  // the passes after the emptying
  ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
  ASSERT_TRUE(second->waitForFinished(kProgramWaitMs));
  EXPECT_TRUE(emptied);
  EXPECT_EQ(cloud.sheet("s1")->value("deleted").toStdString(), "0");
  EXPECT_EQ(cloud.sheet("s1")->value("content").toStdString(), "kept");
  allow_db_reopen();
  const TznResults here = db()->query("SELECT folder, content FROM sheets WHERE guid = 's1' AND need_sync >= 0");
  ASSERT_EQ(here.size(), 1);
  EXPECT_EQ(here[0][0].toStdString(), "0");
  EXPECT_EQ(here[0][1].toStdString(), "kept");
}

}  // namespace
