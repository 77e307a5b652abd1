// Synchronisation bookkeeping: upload sets, markers, download order and the merges.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <vector>

#include "store/db.h"
#include "store/library_ids.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

using storetest::dict;

QList<QString> updated_inbox_keys() {
  for (const TznStringDict& r : db()->get_need_sync_updated_groups())
    if (r["local_id"] == GROUP_INBOX) return r.keys();
  return {};
}

QString md5(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

TEST_F(StoreTest, UploadSetsCarryTheirKeys) {
  add_folder_row("g_new", "p", 3, 2, true, "New", 0);
  add_folder_row("g_chg", "p", 4, 1, true, "Chg", 7);
  add_folder_row(GROUP_INBOX, "", 0, 1, false, "inbox", 9);
  add_folder_row(GROUP_TRASH, "", 0, 1, false, "trash", 2);
  add_folder_row("g_del", "", 0, -1);
  add_sheet("s_new", "g_new", 5, 2, 0, "hello", 1000, 86400 * 365);
  add_sheet("s_mod", "g_chg", 1, 0, 1, "mod", 1000, 1000, 3, 4);
  add_sheet("s_meta", "g_chg", 2, 1, 0, "", 1000, 1000, 6, 6);
  add_sheet("s_del", "g_chg", 2, -3);

  const TznDictArray news = db()->get_need_sync_new_groups();
  ASSERT_EQ(news.size(), 1);
  EXPECT_EQ(QStringList(news[0].keys()),
            (QStringList{"history_primary_directory_id", "icon", "local_id", "name", "primary_directory_local_id",
                         "sort", "sort_type", "usn"}));
  EXPECT_EQ(news[0]["sort"], "3");

  const TznDictArray updated = db()->get_need_sync_updated_groups();
  ASSERT_EQ(updated.size(), 2);  // the trash is never sent as an update
  for (const TznStringDict& u : updated) {
    EXPECT_EQ(u["usn"], "9");  // the largest usn of all folders
    EXPECT_EQ(u.contains("name"), u["local_id"] != GROUP_INBOX);
  }
  EXPECT_EQ(db()->get_need_sync_deleted_groups(), QStringList{"g_del"});

  const TznDictArray sheets = db()->get_unsynced_new_sheets();
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_EQ(sheets[0]["directory_local_id"], "g_new");
  EXPECT_EQ(sheets[0]["content"], "hello");
  EXPECT_FALSE(sheets[0]["modified_at"].isEmpty());
  EXPECT_EQ(sheets[0]["modified_at"], format_service_date(from_unix_time(86400 * 365)));
  EXPECT_EQ(db()->get_unsynced_modified_sheets().value(0)["content_usn"], "4");
  EXPECT_EQ(db()->get_unsynced_updated_sheet().value(0)["local_id"], "s_meta");
  EXPECT_EQ(db()->get_unsynced_updated_sheet().value(0)["usn"], "6");
  EXPECT_EQ(db()->get_unsynced_deleted_sheets(), QStringList{"s_del"});

  struct Set { const char* name; TznDictArray rows; QStringList ids, keys; };
  const Set sets[] = {
      {"updated groups", db()->get_need_sync_updated_groups(), {"g_chg", GROUP_INBOX},
       {"history_primary_directory_id", "icon", "local_id", "name", "primary_directory_local_id", "sort", "sort_type",
        "usn"}},
      {"new sheets", db()->get_unsynced_new_sheets(), {"s_new"},
       {"content", "directory_local_id", "history_directory_local_id", "local_id", "modified_at", "sort"}},
      {"modified sheets", db()->get_unsynced_modified_sheets(), {"s_mod"},
       {"content", "content_usn", "local_id", "modified_at"}},
      {"updated sheets", db()->get_unsynced_updated_sheet(), {"s_meta"},
       {"directory_local_id", "history_directory_local_id", "local_id", "sort", "usn"}},
      {"all sheets", db()->get_all_local_sheets_and_version(), {"s_new", "s_mod", "s_meta"},
       {"content_usn", "local_id", "usn"}},
  };
  for (const Set& set : sets) {
    QStringList ids;
    for (const TznStringDict& r : set.rows) {
      ids << r["local_id"];
      if (r["local_id"] != GROUP_INBOX) {
        EXPECT_EQ(QStringList(r.keys()), set.keys) << set.name;
      }
    }
    EXPECT_EQ(ids, set.ids) << set.name;
  }
  EXPECT_EQ(QStringList(updated_inbox_keys()), (QStringList{"local_id", "sort_type", "usn"}));
}

TEST_F(StoreTest, UploadMarkers) {
  add_sheet("a", "A", 0, 2);
  db()->uploading_sheet("a");
  EXPECT_EQ(row("a").need_sync, 3);
  EXPECT_TRUE(db()->has_uploading_sheets());
  // The creation may have arrived: it stays sent, and goes again as a creation.
  db()->uploading_sheet_failed("a");
  EXPECT_EQ(row("a").need_sync, 3);
  EXPECT_EQ(db()->get_unsynced_new_sheets().size(), 1);
  db()->uploading_sheet("a");
  db()->uploading_sheet_succ("a");
  EXPECT_EQ(row("a").need_sync, 0);
  // Moved while its creation travelled, then the upload failed: still a creation, in its new place.
  db()->query("UPDATE sheets SET need_sync = 2 WHERE guid = 'a' AND need_sync = 0");
  db()->uploading_sheet("a");
  db()->update_sheet_rank("a", 7);
  db()->uploading_sheet_failed("a");
  EXPECT_EQ(row("a").need_sync, 3);
  ASSERT_EQ(db()->get_unsynced_new_sheets().size(), 1);
  EXPECT_EQ(db()->get_unsynced_new_sheets()[0].value("sort"), "7");
  EXPECT_TRUE(db()->reset_sheets({"a"}));
  EXPECT_EQ(row("a").version, -1);
  EXPECT_EQ(db()->get_reset_sheet(), "a");
}

TEST_F(StoreTest, FolderMergeAfterAnUpload) {
  add_folder_row("same", "", 0, 2, true, "Same", 0);
  add_folder_row("renamed", "", 0, 2, true, "Renamed since", 0);
  add_folder_row("changed_unsent", "", 0, 1, true, "Local edit", 3);
  add_folder_row("stale", "", 0, 0);
  add_folder_row("waiting", "", 0, 2);
  const TznDictArray sent = {dict({{"local_id", "same"}, {"name", "Same"}, {"icon", ""}, {"primary_directory_local_id", ""}}),
                             dict({{"local_id", "renamed"}, {"name", "Renamed"}, {"icon", ""}, {"primary_directory_local_id", ""}})};
  const TznDictArray server = {
      dict({{"local_id", "same"}, {"name", "Same"}, {"usn", "11"}, {"created_at", "2024-05-06 07:08:09:10"}}),
      dict({{"local_id", "renamed"}, {"name", "Renamed"}, {"usn", "12"}}),
      dict({{"local_id", "changed_unsent"}, {"name", "Server name"}, {"usn", "13"}}),
      dict({{"local_id", "only_server"}, {"name", "Remote"}, {"usn", "14"}, {"sort", "5"}}),
  };
  EXPECT_TRUE(db()->sync_groups(server, &sent));
  EXPECT_EQ(folder_state("same"), 0);
  EXPECT_EQ(folder_state("renamed"), 1);  // changed again while it travelled
  EXPECT_EQ(db()->query("SELECT usn FROM groups WHERE guid = 'renamed'")[0][0], "12");
  EXPECT_EQ(folder_state("changed_unsent"), 1);  // not part of this request: keeps its change
  EXPECT_EQ(db()->query("SELECT title FROM groups WHERE guid = 'changed_unsent'")[0][0], "Local edit");
  EXPECT_EQ(folder_state("stale"), kNoRow);   // the service no longer lists it
  EXPECT_EQ(folder_state("waiting"), 2);      // new ones wait for their upload
  EXPECT_EQ(folder_state("only_server"), 0);
  EXPECT_EQ(db()->query("SELECT rank FROM groups WHERE guid = 'only_server'")[0][0], "5");
}

TEST_F(StoreTest, FolderMergeBranches) {
  const char* server_fields[][2] = {{"name", "S"}, {"usn", "20"}, {"sort_type", "3"}, {"sort", "4"},
                                    {"created_at", "1970-01-01"}, {"updated_at", "1970-01-01"}};
  struct Case { const char* id; int need_sync; bool answer; int state_after; const char* title_after; };
  const Case cases[] = {
      {"step", 0, false, 0, "S"},            // differs from the service: overwritten
      {"changed", 1, false, 1, "t"},         // waits for its own upload
      {"fresh", 2, false, 2, "t"},
      {"deleted", -1, false, -1, "t"},
      {"sent", 1, true, 0, "S"},             // sent unchanged: in step with the service's fields
      {"sent_then_edited", 1, true, 1, "edited"},
      {"new_then_edited", 2, true, 1, "edited"},
      {"0", 1, true, 0, "t"},                // the inbox sends its sort type only
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM groups");
    add_folder_row(c.id, "", 0, c.need_sync, true, "t", 1);
    TznStringDict server = dict({{"local_id", c.id}});
    for (const auto& f : server_fields) server.insert(f[0], f[1]);
    const TznDictArray sent = {dict({{"local_id", c.id}, {"name", "t"}, {"icon", ""}, {"primary_directory_local_id", ""}})};
    if (QString(c.id).endsWith("edited")) db()->query("UPDATE groups SET title = 'edited'");
    db()->sync_groups({server}, c.answer ? &sent : nullptr);
    EXPECT_EQ(folder_state(c.id), c.state_after) << c.id;
    const TznResults r = db()->query("SELECT title, usn, sort_type FROM groups");
    EXPECT_EQ(r[0][0], c.title_after) << c.id;
    if (c.answer) {
      EXPECT_EQ(r[0][1], QString(c.id) == "sent_then_edited" ? "1" : "20") << c.id;
      EXPECT_EQ(r[0][2], QString(c.id) == "0" || QString(c.id) == "sent" ? "3" : "0") << c.id;
    }
  }
  // In step with the service: nothing changes.
  db()->query("DELETE FROM groups");
  TznStringDict server = dict({{"local_id", "same"}, {"name", "S"}, {"usn", "2"}});
  db()->sync_groups({server});
  EXPECT_FALSE(db()->sync_groups({server}));
}

// A folder moved again while its first move travelled: when the answer shows the first move
// taken, the second is based on the service's state now and goes with its usn; when it shows
// the move refused, the folder keeps its old usn.
TEST_F(StoreTest, AFolderMovedWhileItsMoveTravelledTakesTheUsnOnlyOfATakenMove) {
  for (const bool taken : {true, false}) {
    db()->query("DELETE FROM groups");
    add_folder_row("X", "", 0, 1, true, "t", 4);
    const TznDictArray sent = {dict({{"local_id", "X"}, {"name", "t"}, {"icon", ""}, {"primary_directory_local_id", "A"}})};
    db()->query("UPDATE groups SET parent_folder = 'B'");  // the second move, before the answer
    const TznStringDict server = dict({{"local_id", "X"}, {"name", "t"}, {"primary_directory_local_id", taken ? "A" : ""},
                                    {"usn", "9"}});
    db()->sync_groups({server}, &sent);
    EXPECT_EQ(db()->query("SELECT parent_folder, need_sync, usn FROM groups WHERE guid = 'X'"),
              TznResults({{"B", "1", taken ? "9" : "4"}}))
        << taken;
  }
}

// A folder list that no longer names a folder removes it; its sheets are not touched (the sheet
// list that follows deletes or moves what the service deleted or moved, and a folder missing from
// one list only finds them in place when it comes back); its folders go to the top level. The
// built-in folders stay whatever the list says.
TEST_F(StoreTest, FolderMergeLeavesTheSheetsOfRemovedFoldersInPlace) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false, "t", 1);
  add_folder_row(GROUP_TRASH, "", 0, 0, false, "t", 1);
  add_folder_row("F1", "", 1, 0);
  add_folder_row("F3", "F1", 1, 2);  // new here, not uploaded yet
  add_sheet("S1", "F1", 1, 1);
  add_sheet("S3", "F3", 1, 2);
  add_sheet("Sx", "elsewhere", 1, 0);  // already outside any folder: left as it is
  db()->sync_groups({dict({{"local_id", "0"}, {"usn", "3"}})});
  EXPECT_EQ(folder_state("F1"), kNoRow);
  EXPECT_EQ(folder_state(GROUP_TRASH), 0);
  EXPECT_EQ(db()->query("SELECT parent_folder, need_sync FROM groups WHERE guid = 'F3'"),
            TznResults({{"", "2"}}));
  EXPECT_EQ(row("S1").folder, "F1");
  EXPECT_EQ(row("S1").need_sync, 1);
  EXPECT_EQ(row("S3").folder, "F3");
  EXPECT_EQ(row("Sx").folder, "elsewhere");

  // An empty list removes no built-in folder either.
  db()->sync_groups({});
  EXPECT_EQ(folder_state(GROUP_INBOX), 0);
  EXPECT_EQ(folder_state(GROUP_TRASH), 0);
  EXPECT_EQ(row("S1").folder, "F1");
}

TEST_F(StoreTest, SheetListMergeBranches) {
  struct Case { int need_sync, content_state, version, version_content; int after[4]; bool copy; };
  const Case cases[] = {
      {0, 0, 1, 1, {0, 2, 5, 6}, false},    // newer metadata and content: the text is fetched later
      {1, 0, 1, 1, {1, 2, 1, 6}, false},    // a local move keeps its metadata
      {2, 0, 0, 0, {0, 1, 5, 6}, false},    // new here and listed: its text goes up as a change
      {-3, 0, 1, 1, {-3, 0, 1, 1}, false},  // deleted here: untouched
      {0, 0, 5, 6, {0, 0, 5, 6}, false},    // in step
      {0, 1, 1, 1, {0, 2, 0, 0}, true},     // edited here: a copy and a placeholder
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM sheets");
    add_sheet("s", "A", 0, c.need_sync, c.content_state, "mine", 1000, 1000, c.version, c.version_content);
    db()->sync_sheets({dict({{"local_id", "s"}, {"directory_local_id", "A"}, {"usn", "5"}, {"content_usn", "6"}})}, {});
    const Row r = row("s");
    EXPECT_EQ((std::vector<int>{r.need_sync, r.need_sync_content, r.version, r.version_content}),
              (std::vector<int>(c.after, c.after + 4)))
        << c.need_sync << "/" << c.content_state;
    EXPECT_EQ(db()->get_sheets_count_of_group("A"), (c.copy ? 2 : c.need_sync < 0 ? 0 : 1));
  }
}

TEST_F(StoreTest, SheetListAndSingleMerges) {
  add_sheet("local_changed", "A", 0, 0, 1, "mine", 1000, 1000, 1, 1);
  const TznDictArray list = {
      dict({{"local_id", "remote"}, {"directory_local_id", "A"}, {"usn", "5"}, {"content_usn", "6"}, {"sort", "2"}}),
      dict({{"local_id", "local_changed"}, {"directory_local_id", "A"}, {"usn", "1"}, {"content_usn", "9"}}),
  };
  EXPECT_TRUE(db()->sync_sheets(list, {}));
  EXPECT_EQ(row("remote").need_sync_content, 2);
  EXPECT_EQ(row("remote").version, 5);
  EXPECT_EQ(row("remote").original_rank, 0);  // the service keeps no rank to return to
  EXPECT_EQ(row("local_changed").need_sync_content, 2);  // placeholder waiting for the server's text
  EXPECT_EQ(only_other_sheet_in("A", {"remote", "local_changed"}).isEmpty(), false);

  EXPECT_TRUE(db()->sync_sheet(dict({{"local_id", "remote"}, {"directory_local_id", "A"}, {"usn", "5"},
                                  {"content_usn", "6"}, {"content", "text\x01 with\tcontrol\n"}})));
  EXPECT_EQ(row("remote").need_sync_content, 0);
  EXPECT_EQ(row("remote").content, "text with\tcontrol\n");

  EXPECT_TRUE(db()->sync_sheets({}, {dict({{"local_id", "remote"}})}));
  EXPECT_FALSE(exists("remote"));

  EXPECT_TRUE(db()->sync_sheet(dict({{"local_id", "one"}, {"directory_local_id", "A"}, {"sort", "3"}, {"content", "c"}})));
  EXPECT_EQ(row("one").rank, 3);
  EXPECT_EQ(row("one").original_rank, 0);
  EXPECT_EQ(row("one").need_sync_content, 0);
}

// A newer server text for a sheet edited here: the local text goes to a copy, and the service's
// metadata, when newer than what the row had, lands on the placeholder that keeps the id.
TEST_F(StoreTest, SingleMergeConflictPutsTheMetadataOnThePlaceholder) {
  struct Case { int need_sync, version; int placeholder_version; const char* placeholder_folder; };
  const Case cases[] = {
      {0, 1, 5, "B"},  // older metadata here
      {0, 5, 0, "A"},  // metadata in step: nothing to write
      {1, 1, 0, "A"},  // metadata changed here: left for the upload
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM sheets");
    add_sheet("s", "A", 2, c.need_sync, 1, "mine", 1000, 1000, c.version, 1);
    EXPECT_TRUE(db()->sync_sheet(dict({{"local_id", "s"}, {"directory_local_id", "B"}, {"usn", "5"}, {"content_usn", "9"},
                                    {"content", "theirs"}})));
    const Row placeholder = row("s");
    EXPECT_EQ(placeholder.need_sync_content, 2) << c.need_sync << "/" << c.version;
    EXPECT_EQ(placeholder.version, c.placeholder_version) << c.need_sync << "/" << c.version;
    EXPECT_EQ(placeholder.folder, c.placeholder_folder) << c.need_sync << "/" << c.version;
    const Row copy = row(only_other_sheet_in("A", {"s"}));
    EXPECT_TRUE(copy.content.endsWith("\n\nmine"));
    EXPECT_EQ(copy.need_sync, 2);
  }
}

TEST_F(StoreTest, MissingOrUnreadableServerFieldsTakeTheirDefaults) {
  const qint64 zero = to_unix_time(zero_date_time());
  QDateTime created_dt;
  ASSERT_TRUE(parse_service_date("2024-05-06 07:08:09:10", created_dt));
  const qint64 created = to_unix_time(created_dt);
  struct Case { TznStringDict fields; qint64 create_time, update_time; };
  const Case group_cases[] = {
      {dict({}), zero, zero},
      {dict({{"created_at", "2024-05-06 07:08:09:10"}}), created, zero},  // no "updated_at": the zero date
      {dict({{"created_at", "2024-05-06 07:08:09:10"}, {"updated_at", "soon"}}), created, created},
      {dict({{"created_at", "garbage"}, {"updated_at", ""}}), zero, zero},
  };
  for (const Case& c : group_cases) {
    db()->query("DELETE FROM groups");
    TznStringDict f = c.fields;
    f.insert("local_id", "g");
    f.insert("sort", "x");
    EXPECT_TRUE(db()->sync_groups({f}));
    const TznResults r = db()->query("SELECT create_time, update_time, rank, usn, can_delete FROM groups");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0][0].toLongLong(), c.create_time);
    EXPECT_EQ(r[0][1].toLongLong(), c.update_time) << f.value("updated_at").toStdString();
    EXPECT_EQ(r[0].mid(2), (QStringList{"0", "0", "1"}));
  }
  const Case sheet_cases[] = {
      {dict({}), zero, zero},
      {dict({{"created_at", "2024-05-06 07:08:09:10"}}), created, created},  // "modified_at" defaults to the creation
      {dict({{"created_at", "2024-05-06 07:08:09:10"}, {"modified_at", "no"}}), created, created},
  };
  for (const Case& c : sheet_cases) {
    db()->query("DELETE FROM sheets");
    TznStringDict f = c.fields;
    f.insert("local_id", "s");
    f.insert("usn", "?");
    EXPECT_TRUE(db()->sync_sheets({f}, {}));
    EXPECT_EQ(times("s"), (std::pair<qint64, qint64>(c.create_time, c.update_time)));
    EXPECT_EQ(row("s").version, 0);
  }
}

TEST_F(StoreTest, SingleMergeBranches) {
  struct Case { int need_sync, content_state, version_content; const char* content_after; int state_after, content_state_after; };
  const Case cases[] = {
      {2, 0, 1, "mine", 0, 1},     // the creation went through; the text here differs and goes up
      {3, 0, 1, "mine", 0, 1},
      {0, 0, 1, "theirs", 0, 0},   // newer text
      {0, 2, 9, "theirs", 0, 0},   // not newer, but never downloaded
      {0, 0, 9, "mine", 0, 0},     // in step
      {-1, 2, 1, "mine", -1, 2},   // deleted here
  };
  for (const Case& c : cases) {
    db()->query("DELETE FROM sheets");
    add_sheet("s", "A", 0, c.need_sync, c.content_state, "mine", 1000, 1000, 9, c.version_content);
    db()->sync_sheet(dict({{"local_id", "s"}, {"directory_local_id", "A"}, {"usn", "9"}, {"content_usn", "9"},
                        {"content", "theirs"}}));
    const Row r = row("s");
    EXPECT_EQ(r.content, c.content_after) << c.need_sync << "/" << c.content_state;
    EXPECT_EQ(r.need_sync, c.state_after) << c.need_sync << "/" << c.content_state;
    EXPECT_EQ(r.need_sync_content, c.content_state_after) << c.need_sync << "/" << c.content_state;
    EXPECT_EQ(r.version_content, c.need_sync < 0 ? 1 : 9);
  }
  EXPECT_FALSE(db()->sync_sheet(dict({{"directory_local_id", "A"}})));
}

TEST_F(StoreTest, ContentUploadAnswerKeepsLaterTyping) {
  add_sheet("s", "A", 0, 0, 1, "B typed later", 1000, 1000, 1, 1);
  EXPECT_TRUE(db()->sync_sheet_content(dict({{"local_id", "s"}, {"content_usn", "7"}, {"usn", "8"}}), md5("A sent")));
  EXPECT_EQ(row("s").need_sync_content, 1);
  EXPECT_EQ(row("s").version_content, 7);
  db()->sync_sheet_content(dict({{"local_id", "s"}, {"content_usn", "9"}, {"usn", "9"}}), md5("B typed later"));
  EXPECT_EQ(row("s").need_sync_content, 0);
}

TEST_F(StoreTest, FullCheckAndAcceptedMetadata) {
  add_sheet("lacking", "A", 0, 0, 0, "text", 1000, 1000, 3, 3);
  add_sheet("newer_there", "A", 0, 0, 0, "older text", 1000, 1000, 3, 3);
  add_sheet("has", "A", 0, 0, 0, "text");
  add_sheet(GUIDE_SHEET_GUIDS[1], GROUP_INTRODUCTION, 0, 0, 0, "guide");
  EXPECT_TRUE(db()->sync_sheets_for_fullcheck(
      {dict({{"local_id", "lacking"}, {"content_usn", "3"}}), dict({{"local_id", "newer_there"}, {"content_usn", "5"}}),
       dict({{"local_id", "has"}, {"zip_md5", "x"}}), dict({{"local_id", GUIDE_SHEET_GUIDS[1].toUtf8().constData()}})},
      {}));
  EXPECT_EQ(row("lacking").need_sync_content, 1);
  // The service holds a newer text (unpacked): it comes down instead of being overwritten.
  EXPECT_EQ(row("newer_there").need_sync_content, 2);
  EXPECT_EQ(row("newer_there").version_content, 5);
  EXPECT_EQ(row("has").need_sync_content, 0);
  EXPECT_EQ(row(GUIDE_SHEET_GUIDS[1]).need_sync_content, 0);
  add_sheet("empty", "A", 0, 0, 0, "");
  add_sheet("deleted", "A", 0, -3, 0, "text");
  add_sheet("edited", "A", 0, 0, 2, "text");
  EXPECT_FALSE(db()->sync_sheets_for_fullcheck(
      {dict({{"local_id", "empty"}}), dict({{"local_id", "deleted"}}), dict({{"local_id", "edited"}})}, {}));

  add_sheet("m1", "A", 4, 1, 0, "", 1000, 1000, 5);
  add_sheet("m2", "A", 6, 1, 0, "", 1000, 1000, 5);
  add_sheet("m3", "A", 7, 1, 0, "", 1000, 1000, 9);
  const TznDictArray sent = db()->get_unsynced_updated_sheet();
  db()->update_sheet_rank("m2", 10);  // moved again after the request was built
  EXPECT_TRUE(db()->update_version_for_updated_sheets(
      {dict({{"local_id", "m1"}, {"usn", "6"}}), dict({{"local_id", "m2"}, {"usn", "6"}}), dict({{"local_id", "m3"}, {"usn", "9"}})},
      &sent));
  EXPECT_EQ(row("m1").need_sync, 0);
  EXPECT_EQ(row("m1").version, 6);
  EXPECT_EQ(row("m2").need_sync, 1);
  EXPECT_EQ(row("m2").version, 6);
  EXPECT_EQ(row("m3").need_sync, 1);  // usn not above the local version
}

TEST_F(StoreTest, DownloadOrder) {
  add_sheet("intro_old", GROUP_INTRODUCTION, 0, 0, 2, "", 1000, 100);
  add_sheet("intro_new", GROUP_INTRODUCTION, 0, 0, 2, "", 1000, 200);
  add_sheet("a", "A", 0, 0, 2, "", 1000, 300);
  add_sheet("b", "B", 0, 0, 2, "", 1000, 50);
  add_sheet("ready", "B", 0, 0, 0);
  add_sheet("gone", "A", 0, -3, 2, "", 1000, 400);  // waiting whatever its state
  struct Case { const char* group; const char* sheet; QStringList expected; };
  const Case cases[] = {
      {"B", "b", {"b", "intro_old", "intro_new", "a", "gone"}},  // the current sheet, then row order
      {"A", "b", {"b", "intro_old", "intro_new", "a", "gone"}},
      {"B", "ready", {"intro_old", "intro_new", "a", "b", "gone"}},  // it does not wait
      {"B", "", {"b", "gone", "a", "intro_new", "intro_old"}},
      {"all", "", {"intro_new", "intro_old", "gone", "a", "b"}},
      {"search", "", {"intro_new", "intro_old", "gone", "a", "b"}},
      {"1", "", {"intro_new", "intro_old", "gone", "a", "b"}},
      {"", "", {"intro_new", "intro_old", "gone", "a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db()->get_unsynced_need_content_sheets(c.group, c.sheet), c.expected) << c.group << "/" << c.sheet;
}

}  // namespace
