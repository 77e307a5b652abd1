// Synchronisation under faults, the store and merge side: erasures made here that the service
// must see, refused changes meeting a delete or an edit, a fetch that answers "gone", the
// start-up full check, a folder missing from one list, and an import into a folder that goes.
// Each runs the scheduler, on the injected clock, against the local service and the real
// encrypted store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "cloud/api_scheduler.h"
#include "cloud/scheduler_fixture.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using testsupport::TestCloud;
using testsupport::wait_until;

struct Local {
  bool exists = false;
  int need_sync = 0, content_state = 0, version = 0;
  QString folder, content;
};

Local local(const QString& id) {
  const TznResults r = db()->query(
      "SELECT need_sync, need_sync_content, version, folder, content FROM sheets WHERE guid = ?", {id});
  if (r.isEmpty()) return {};
  return {true, r[0][0].toInt(), r[0][1].toInt(), r[0][2].toInt(), r[0][3], r[0][4]};
}

int count_rows(const QString& sql) { return db()->query(sql).value(0).value(0).toInt(); }

bool folder_shown(const QString& id) {
  return !db()->query("SELECT 1 FROM groups WHERE guid = ? AND need_sync >= 0", {id}).isEmpty();
}

// How many sheets hold a text ending with `tail`: here (visible rows) and on the service (live).
int local_texts(const QString& tail) {
  int n = 0;
  for (const auto& r : db()->query("SELECT content FROM sheets WHERE need_sync >= 0")) n += r.value(0).endsWith(tail);
  return n;
}

class SyncStoreFaultsTest : public schedtest::SchedulerFixture {
 public:
  SyncStoreFaultsTest() { m_start_in_step = false; }
  using SchedulerFixture::cloud;  // the cases' steps reach them
  using SchedulerFixture::sched;

  // A folder that the service and the store both hold.
  void add_synced_folder(const QString& id, const QString& parent = QString()) {
    cloud.server_put_folder({{"local_id", id}, {"name", "folder " + id}, {"primary_directory_local_id", parent}});
    db()->sync_groups(cloud.folders());
  }
  // A sheet that the service and the store both hold, in step.
  void add_synced_sheet(const QString& id, const QString& folder, const QString& text) {
    cloud.server_put_sheet(id, folder, text);
    const TznStringDict s = *cloud.sheet(id);
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES (?, ?, ?, 0, 0, 1000, 1000, 0, 0, ?, ?, ?, 0)",
                {id, folder, folder, text, s["usn"], s["content_usn"]});
  }
  bool deleted_on_service(const QString& id) {
    const auto s = cloud.sheet(id);
    return s && s->value("deleted") == "1";
  }
  int service_texts(const QString& tail) {
    int n = 0;
    for (const QString& id : cloud.sheet_ids()) n += cloud.sheet(id)->value("content").endsWith(tail);
    return n;
  }

  // n ticks, each far enough after the last that every pass is due again.
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      advance(200);
      tick();
    }
  }
  // Nothing waits to be sent or fetched.
  void expect_quiet() {
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM sheets WHERE need_sync <> 0 OR need_sync_content <> 0 OR version < 0"),
              0);
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM groups WHERE need_sync <> 0"), 0);
  }
  // A move made here that the service refuses (another device changed the sheet first, or
  // deleted it): after the pass the sheet waits to be fetched again.
  void refused_move(const QString& id, const QString& to, bool deleted_there) {
    if (deleted_there)
      cloud.server_delete_sheet(id);
    else
      cloud.server_move_sheet(id, GROUP_INTRODUCTION);
    if (to == GROUP_TRASH)
      db()->update_sheet_group(id, GROUP_TRASH, local(id).folder, 0);
    else
      db()->update_sheets_group({id}, to);
    sched->set_need_sync_groups_and_sheets();
    tick();
    ASSERT_EQ(local(id).version, -1);
  }
};

// A sheet erased here is deleted on the service too, whatever way the erasure took, and no
// later pull brings it back. Each is done while no pass runs (offline), then the network works.
TEST_F(SyncStoreFaultsTest, SheetErasedHereIsDeletedOnTheServiceAndStaysDeleted) {
  struct Case {
    const char* what;
    std::function<void(SyncStoreFaultsTest&, const QString& sheet, const QString& folder)> erase;
  };
  const Case cases[] = {
      {"moved to the trash, then the trash emptied",
       [](SyncStoreFaultsTest& t, const QString& s, const QString&) {
         db()->update_sheet_group(s, GROUP_TRASH, GROUP_INBOX, 0);
         db()->empty_trash(false);
         t.sched->set_need_sync_empty_trash();
       }},
      {"moved into a folder made here, then that folder deleted",
       [](SyncStoreFaultsTest&, const QString& s, const QString&) {
         const QString made = db()->new_group("made here", "", "", 1, 0);
         db()->update_sheets_group({s}, made);
         db()->mark_delete_groups({made});
       }},
      {"moved into a synchronised folder, then that folder deleted",
       [](SyncStoreFaultsTest&, const QString& s, const QString& f) {
         db()->update_sheets_group({s}, f);
         db()->mark_delete_groups({f});
       }},
      {"moved into a folder moved to the trash, then the trash emptied",
       [](SyncStoreFaultsTest& t, const QString& s, const QString& f) {
         db()->update_group_parent(f, GROUP_TRASH, 0, "", 0);
         db()->update_sheets_group({s}, f);
         db()->empty_trash(false);
         t.sched->set_need_sync_empty_trash();
       }},
      {"moved to another folder, then deleted",
       [](SyncStoreFaultsTest&, const QString& s, const QString& f) {
         db()->update_sheets_group({s}, f);
         db()->mark_delete_sheets({s});
       }},
  };
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString sheet = QString("s%1").arg(++n);
    const QString folder = QString("f%1").arg(n);
    add_synced_folder(folder);
    add_synced_sheet(sheet, GROUP_INBOX, "text " + sheet);
    passes(3);
    ASSERT_EQ(local(sheet).need_sync, 0);
    c.erase(*this, sheet, folder);
    passes(8);  // several pulls among them
    EXPECT_TRUE(deleted_on_service(sheet));
    EXPECT_FALSE(local(sheet).exists);
    expect_quiet();
  }
}

// A sheet moved out of a folder that is then deleted, both here before a pass: the move reaches
// the service before the folder's deletion, so the sheet does not go with the folder there.
TEST_F(SyncStoreFaultsTest, SheetMovedOutOfADeletedFolderSurvivesOnBothSides) {
  add_synced_folder("f");
  add_synced_folder("g");
  add_synced_sheet("s", "f", "kept text");
  start();
  passes(3);
  db()->update_sheets_group({"s"}, "g");
  db()->mark_delete_groups({"f"});
  passes(8);
  EXPECT_EQ(cloud.folder("f").value_or(TznStringDict()).value("deleted"), "1");
  EXPECT_FALSE(deleted_on_service("s"));
  EXPECT_EQ(cloud.sheet("s")->value("directory_local_id"), "g");
  EXPECT_EQ(local("s").folder, "g");
  EXPECT_EQ(local("s").content, "kept text");
  expect_quiet();
}

// The trash is emptied while the service cannot be reached; a sheet trashed after that is not
// emptied with it when the service's trash finally is.
TEST_F(SyncStoreFaultsTest, SheetTrashedWhileAnEmptyingWaitsIsNotEmptiedWithIt) {
  add_synced_sheet("old", GROUP_INBOX, "emptied text");
  add_synced_sheet("later", GROUP_INBOX, "trashed afterwards");
  start();
  passes(3);
  db()->update_sheet_group("old", GROUP_TRASH, GROUP_INBOX, 0);
  passes(1);  // the move reaches the service
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  cloud.fail_http("rubbish/delete", 503, 3);
  passes(2);
  db()->update_sheet_group("later", GROUP_TRASH, GROUP_INBOX, 0);
  passes(8);
  EXPECT_TRUE(deleted_on_service("old"));
  EXPECT_FALSE(local("old").exists);
  EXPECT_FALSE(deleted_on_service("later"));
  EXPECT_EQ(cloud.sheet("later")->value("directory_local_id"), GROUP_TRASH);
  EXPECT_EQ(local("later").folder, GROUP_TRASH);
  EXPECT_EQ(local("later").content, "trashed afterwards");
  expect_quiet();
}

// Another device moves a sheet while its text goes up from here: the answer to the upload does
// not hide the move, which comes down with the next sheet list.
TEST_F(SyncStoreFaultsTest, MoveByAnotherDeviceDuringAContentUploadComesDown) {
  add_synced_folder("f");
  add_synced_sheet("s", GROUP_INBOX, "text");
  start();
  passes(3);
  cloud.server_move_sheet("s", "f");
  ASSERT_EQ(db()->update_sheet_content("s", "typed here", QDateTime::currentDateTime(), 0, 0), TznContentSave::saved);
  passes(6);
  EXPECT_EQ(cloud.sheet("s")->value("content"), "typed here");
  EXPECT_EQ(local("s").folder, "f");
  expect_quiet();
}

// A sheet deleted here while its refused move travels stays deleted, and its deletion goes up.
TEST_F(SyncStoreFaultsTest, SheetDeletedWhileItsRefusedMoveTravelsStaysDeleted) {
  add_synced_folder("f");
  add_synced_sheet("s", GROUP_INBOX, "text");
  start();
  passes(3);
  cloud.server_move_sheet("s", GROUP_INTRODUCTION);  // another device: the move here is refused
  db()->update_sheets_group({"s"}, "f");
  cloud.delay("article/batch", 400);
  sched->set_need_sync_groups_and_sheets();
  sched->on_timer();
  ASSERT_TRUE(wait_until([this] { return cloud.count("article/batch") == 1; }));
  db()->mark_delete_sheets({"s"});
  settle();
  EXPECT_EQ(local("s").need_sync, -3);
  EXPECT_EQ(db()->get_single_sheet("s"), nullptr);
  passes(8);
  EXPECT_TRUE(deleted_on_service("s"));
  EXPECT_FALSE(local("s").exists);
  expect_quiet();
}

// Text typed into a sheet that waits to be fetched again after a refused move: the service
// answers that the sheet is gone (another device deleted it), and the text stays as a new sheet,
// once here and once there.
TEST_F(SyncStoreFaultsTest, TextTypedIntoASheetFoundGoneOnItsFetchIsKeptOnce) {
  add_synced_folder("f");
  add_synced_sheet("s", GROUP_INBOX, "text");
  start();
  passes(3);
  refused_move("s", "f", true);
  ASSERT_EQ(db()->update_sheet_content("s", "typed while it waited", QDateTime::currentDateTime(), 0, 0),
            TznContentSave::saved);
  passes(8);
  EXPECT_FALSE(local("s").exists);
  EXPECT_EQ(local_texts("typed while it waited"), 1);
  EXPECT_EQ(service_texts("typed while it waited"), 1);
  EXPECT_EQ(db()->get_sheets_count_of_group("f"), 1);  // where the sheet was
  expect_quiet();
}

// A refused move leaves the sheet to be fetched again; the fetch fails and the trash is emptied:
// the erased row is not fetched again, the service's trash is emptied and pulls run again.
TEST_F(SyncStoreFaultsTest, ErasedSheetWaitingForItsFetchIsNotFetchedAgain) {
  add_synced_sheet("s", GROUP_INBOX, "text");
  start();
  passes(3);
  refused_move("s", GROUP_TRASH, false);
  cloud.drop("article/s", 100);  // every fetch of it fails
  passes(1);
  ASSERT_EQ(cloud.count("article/s"), 1);
  db()->empty_trash(false);
  sched->set_need_sync_empty_trash();
  const int pulls = cloud.count("alldata/directory");
  passes(8);
  EXPECT_EQ(cloud.count("article/s"), 1);
  EXPECT_GE(cloud.count("rubbish/delete"), 1);
  EXPECT_FALSE(sched->need_sync_empty_trash());
  EXPECT_GE(cloud.count("alldata/directory"), pulls + 2);
  EXPECT_TRUE(deleted_on_service("s"));
  EXPECT_FALSE(local("s").exists);
  expect_quiet();
}

// The start-up full check meets a sheet the service holds unpacked (listed without an MD5): the
// text here goes up only when it is not older than the service's; a newer text of another device
// comes down.
TEST_F(SyncStoreFaultsTest, FullCheckSendsTheTextHereOnlyWhenItIsNotOlder) {
  add_synced_sheet("newer_there", GROUP_INBOX, "base");
  cloud.server_edit_sheet("newer_there", "edited on another device");
  add_synced_sheet("same", GROUP_INBOX, "the same text");
  nlohmann::json full = cloud.call("alldata/article", {{"data", "[]"}})["data"];
  for (nlohmann::json& s : full["article"])
    if (s["local_id"] == "newer_there" || s["local_id"] == "same") s["zip_md5"] = "";
  cloud.answer_envelope("alldata/article", 200, "success", full);  // the full check's answer
  start();
  passes(8);
  QStringList updated;
  for (const auto& r : cloud.requests_for("article/update")) updated << r.form.value("local_id");
  EXPECT_EQ(updated, QStringList{"same"});
  EXPECT_EQ(local("newer_there").content, "edited on another device");
  EXPECT_EQ(cloud.sheet("newer_there")->value("content"), "edited on another device");
  // The text the service lacked packed is sent again, unchanged.
  EXPECT_EQ(cloud.sheet("same")->value("content"), "the same text");
  EXPECT_FALSE(cloud.sheet("same")->value("zip_md5").isEmpty());
  expect_quiet();
}

// One folder list that lacks a folder deletes it here, but not the place of its sheets: when the
// next list brings the folder back, its sheets are in it on both sides.
TEST_F(SyncStoreFaultsTest, FolderMissingFromOneListKeepsItsSheetsWhereTheServiceHasThem) {
  add_synced_folder("f");
  add_synced_sheet("s", "f", "text");
  nlohmann::json without = nlohmann::json::array();
  for (const TznStringDict& f : cloud.folders()) {
    if (f.value("local_id") == "f") continue;
    nlohmann::json o = nlohmann::json::object();
    for (auto it = f.cbegin(); it != f.cend(); ++it) o[it.key().toStdString()] = it.value().toStdString();
    without.push_back(o);
  }
  cloud.answer_envelope("alldata/directory", 200, "success", without);
  start();
  passes(1);
  ASSERT_EQ(cloud.count("alldata/directory"), 1);
  ASSERT_FALSE(folder_shown("f"));  // the first list lacked it
  passes(6);
  EXPECT_TRUE(folder_shown("f"));
  EXPECT_EQ(local("s").folder, "f");
  EXPECT_EQ(cloud.sheet("s")->value("directory_local_id"), "f");
  expect_quiet();
}

// An import whose folder goes while its worker waits writes where a new sheet would go, and the
// sheet reaches the service there.
TEST_F(SyncStoreFaultsTest, ImportIntoAFolderThatWentLandsInTheInbox) {
  struct Case {
    const char* what;
    std::function<void(SyncStoreFaultsTest&, const QString& folder)> remove;
  };
  const Case cases[] = {
      {"deleted here", [](SyncStoreFaultsTest&, const QString& f) { db()->mark_delete_groups({f}); }},
      {"gone from the service's list",
       [](SyncStoreFaultsTest& t, const QString& f) {
         t.cloud.server_delete_folder(f);
         db()->sync_groups(t.cloud.folders());
       }},
  };
  start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = QString("f%1").arg(++n);
    add_synced_folder(folder);
    group_tree()->reload_groups();
    settle();
    const TznSheets::ImportTarget target = sheet_model()->import_target(folder);
    c.remove(*this, folder);
    const QString text = QString("imported %1").arg(n);
    const QStringList ids = sheet_model()->import_sheets({text}, target, -1);
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(local(ids[0]).folder, GROUP_INBOX);
    settle();
    const TznGroup* inbox = group_tree()->get_group_by_guid(GROUP_INBOX);
    ASSERT_TRUE(inbox);
    EXPECT_TRUE(inbox->selected());
    EXPECT_EQ(inbox->cur_sheet_guid(), ids[0]);  // the view opens the inbox on it
    passes(6);
    ASSERT_TRUE(cloud.sheet(ids[0]));
    EXPECT_EQ(cloud.sheet(ids[0])->value("directory_local_id"), GROUP_INBOX);
    EXPECT_EQ(cloud.sheet(ids[0])->value("content"), text);
    expect_quiet();
  }
}

}  // namespace
