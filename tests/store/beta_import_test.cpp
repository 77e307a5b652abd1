// The take-over from the older client: its migration program, the hand-over value and the
// import of its database.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/support/store_fixture.h"
#include "store/support/sync_recorder.h"
#include "store/user_mgr.h"

namespace {

using storetest::StoreTest;

// Rows are bound by position, so this order is a contract with the ten-value lists in
// create_good_db: in f-new the "7" lands in sort, the "2" in sortType, and the last two values in
// isUpdate and online.
const char* kFolderCols =
    "folderId TEXT, folderName TEXT, icon TEXT, primary_directory_local_id TEXT, sort INTEGER, sortType INTEGER, "
    "created_at TEXT, updated_at TEXT, isUpdate INTEGER, online INTEGER";
// The last column has to stay ", usn INTEGER": create_db cuts exactly that text to make the broken
// schema, and drops the tenth value of each row to match.
const char* kNoteCols =
    "noteId TEXT, zip_content TEXT, created_at TEXT, modified_at TEXT, content_usn INTEGER, online INTEGER, "
    "isEditing INTEGER, sort INTEGER, directory_local_id TEXT, usn INTEGER";
const QString kDate = "2021-03-04 05:06:07:8";

// The older client's files as the tests lay them out under the test root. Constructing it only
// builds paths; install and create_db write to disk. The later paths are built from root, so root
// has to stay declared before them.
struct OldClient {
  QString root = testsupport::test_root() + "/beta/";
  QString storage = root + "Local Storage/leveldb";
  QString dbfile = root + "Vello/vellodb.db";
  QString program = testsupport::test_root() + "/qx.sh";
  QString arg_file = testsupport::test_root() + "/qx_arg";

  // A migration program that records its argument and, when token is given, leaves it as the
  // hand-over value in the settings file.
  void install(const QString& token) {
    QDir().mkpath(storage);
    // A file inside, so that the directory the take-over has to remove is not an empty one.
    QFile marker(storage + "/000001.log");
    marker.open(QIODevice::WriteOnly);
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // printf '%s' adds no newline, so the whole recorded file can be compared with the expected
    // path.
    QString text = "#!/bin/sh\nprintf '%s' \"$1\" > '" + arg_file + "'\n";
    // sed puts the line qx=<token> right under the [vello] header of the settings file, so that
    // header must already be there. The token goes into the sed expression as it is and must hold
    // no "/" or "&".
    if (!token.isEmpty())
      text += "sed -i 's/^\\[vello\\]$/[vello]\\nqx=" + token + "/' '" + plat::registry_path() + "'\n";
    script.write(text.toUtf8());
    script.close();
    // The script is started as a program in its own right, which needs the execute bit.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // These settings lead the user manager to the data and the program, so install has to run
    // before a TznUserMgr is constructed.
    testsupport::set_deploy_setting("beta_data_dir", root);
    testsupport::set_deploy_setting("beta_program", program);
  }

  // The older database; schema_ok false leaves a column out of noteDB.
  void create_db(const QList<QStringList>& folders, const QList<QStringList>& notes, bool schema_ok = true) {
    // A test may call this twice; without the removal the second CREATE TABLE would meet the
    // tables of the first.
    QFile::remove(dbfile);
    QDir().mkpath(QFileInfo(dbfile).absolutePath());
    TSQLite3Database conn;
    conn.open(dbfile);
    QString note_cols = kNoteCols;
    // Only the last column matches: in content_usn the name does not follow the comma and space
    // directly.
    if (!schema_ok) note_cols.remove(", usn INTEGER");
    conn.execute(QStringLiteral("CREATE TABLE folderList (%1)").arg(kFolderCols));
    conn.execute(QStringLiteral("CREATE TABLE noteDB (%1)").arg(note_cols));
    TznResults rows;
    for (const QStringList& f : folders)
      run_query(&conn, QStringLiteral("INSERT INTO folderList VALUES (?,?,?,?,?,?,?,?,?,?)"), f, rows);
    // Nine marks for the nine columns left, filled by n.mid(0, 9), which leaves out the usn value.
    const QString marks = schema_ok ? "?,?,?,?,?,?,?,?,?,?" : "?,?,?,?,?,?,?,?,?";
    for (const QStringList& n : notes)
      run_query(&conn, QStringLiteral("INSERT INTO noteDB VALUES (%1)").arg(marks), schema_ok ? n : n.mid(0, 9), rows);
    conn.close();
  }

  // One row for each case of the import. Folders differ in isUpdate and online: 0/0 is new, 2/1
  // changed, 0/1 in step. Notes differ in online and isEditing, and in whether their content
  // unpacks. f-exist and s-exist carry ids that a test can put in the store beforehand.
  void create_good_db() {
    const QString gz = TznAPICaller::gzip_string("offline text");
    create_db(
        {
            {"f-new", "A &amp; B", "book", "", "7", "2", kDate, "garbage", "0", "0"},
            {"f-upd", "Up", "", "f-new", "3", "0", kDate, kDate, "2", "1"},
            {"f-same", "Same", "", "", "1", "0", kDate, kDate, "0", "1"},  // not taken: in step
            {"f-exist", "Old", "", "", "1", "0", kDate, kDate, "0", "0"},
        },
        {
            {"s-off", gz, kDate, "bad date", "4", "0", "0", "9", "f-new", "5"},
            {"s-edit", TznAPICaller::gzip_string("edited"), kDate, kDate, "6", "1", "1", "2", "f-upd", "6"},
            {"s-on", TznAPICaller::gzip_string("on"), kDate, kDate, "8", "1", "0", "3", "f-upd", "8"},
            {"s-bad", "%%%not packed", kDate, kDate, "9", "1", "0", "4", "f-upd", "9"},
            {"s-exist", TznAPICaller::gzip_string("theirs"), kDate, kDate, "1", "0", "0", "1", "f-new", "1"},
        });
  }
};

struct FolderRow {
  QString parent, title, icon;
  int rank = 0, original_rank = 0, sort_type = 0, need_sync = 0;
  qint64 created = 0, updated = 0;
};

FolderRow folder(const QString& guid) {
  const TznResults r = db()->query(
      "SELECT parent_folder, title, icon, rank, original_rank, sort_type, need_sync, create_time, update_time "
      "FROM groups WHERE guid = ?",
      {guid});
  if (r.isEmpty()) {
    // A missing folder is told from a top-level one, whose parent is an empty string.
    FolderRow none;
    none.parent = "<none>";
    return none;
  }
  const auto& v = r[0];
  // The values are taken by position: their order follows both the SELECT list and the fields of
  // FolderRow.
  return {v[0], v[1], v[2], v[3].toInt(), v[4].toInt(), v[5].toInt(), v[6].toInt(), v[7].toLongLong(), v[8].toLongLong()};
}

// The expected time of a date text; one that does not parse, such as "garbage", gives the zero
// date.
qint64 secs(const QString& text) {
  QDateTime dt;
  return parse_service_date(text, dt) ? to_unix_time(dt) : to_unix_time(zero_date_time());
}

TEST_F(StoreTest, MigrationTakesOverTheSessionImportsTheLibraryAndRemovesTheOldData) {
  // Both ids are also in the older database; the rows already in the store have to win.
  add_folder_row("f-exist", "", 1, 0, true, "Mine");
  add_sheet("s-exist", "", 0, 0, 0, "mine");
  OldClient old;
  old.install("handed-tok");
  old.create_good_db();
  SyncRecorder rec;

  // The constructor does the whole take-over, so the old data and the recorder have to be in place
  // before it.
  TznUserMgr m;
  EXPECT_EQ(m.token(), "handed-tok");
  EXPECT_FALSE(plat::reg_read("qx").isValid());  // read once and deleted
  QFile arg(old.arg_file);
  ASSERT_TRUE(arg.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(arg.readAll()), QDir(old.storage).absolutePath());
  EXPECT_FALSE(QFileInfo::exists(old.storage));
  EXPECT_FALSE(QFileInfo::exists(old.dbfile));
  EXPECT_TRUE(rec.calls.contains("groups_at_first"));

  const FolderRow a = folder("f-new");
  EXPECT_EQ(a.title, "A & B");
  EXPECT_EQ(a.icon, "book");
  EXPECT_EQ(a.rank, 7);
  EXPECT_EQ(a.original_rank, 7);
  EXPECT_EQ(a.sort_type, 2);
  EXPECT_EQ(a.need_sync, 2);
  EXPECT_EQ(a.created, secs(kDate));
  EXPECT_EQ(a.updated, secs("garbage"));  // the zero date
  EXPECT_EQ(folder("f-upd").need_sync, 1);
  EXPECT_EQ(folder("f-upd").parent, "f-new");
  EXPECT_EQ(folder("f-same").parent, "<none>");
  EXPECT_EQ(folder("f-exist").title, "Mine");

  struct Expect {
    const char* guid;
    const char* content;
    int need_sync, need_sync_content, version_content, rank, version;
    const char* folder;
  };
  // rank comes from sort, version from usn and version_content from content_usn: s-off has 9, 5
  // and 4. A note that is not online gets need_sync 2, and one being edited gets need_sync_content
  // 1. s-bad keeps its rank and version, but its version_content is 0 and not the 9 of its row.
  const Expect cases[] = {
      {"s-off", "offline text", 2, 0, 4, 9, 5, "f-new"},
      {"s-edit", "edited", 0, 1, 6, 2, 6, "f-upd"},
      {"s-on", "on", 0, 0, 8, 3, 8, "f-upd"},
      // Unreadable, but the service has it: fetched from there instead of sent up empty.
      {"s-bad", "", 0, 2, 0, 4, 9, "f-upd"},
      {"s-exist", "mine", 0, 0, 0, 0, 0, ""},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.guid);
    const Row r = row(e.guid);
    EXPECT_EQ(r.content, e.content);
    EXPECT_EQ(r.need_sync, e.need_sync);
    EXPECT_EQ(r.need_sync_content, e.need_sync_content);
    EXPECT_EQ(r.version_content, e.version_content);
    EXPECT_EQ(r.rank, e.rank);
    EXPECT_EQ(r.version, e.version);
    EXPECT_EQ(r.folder, e.folder);
  }
}

TEST_F(StoreTest, FailedImportKeepsTheOlderDatabaseAndIsRetriedAtTheNextStart) {
  OldClient old;
  old.install("handed-tok");
  old.create_db({{"f-new", "A", "", "", "7", "0", kDate, kDate, "0", "0"}},
                {{"s-on", TznAPICaller::gzip_string("on"), kDate, kDate, "8", "1", "0", "3", "f-new", "8"}},
                /*schema_ok=*/false);
  {
    // The scope ends this manager before the next is made, as a restart would.
    TznUserMgr m;
    EXPECT_TRUE(m.signed_in());  // the session is taken over anyway
  }
  EXPECT_TRUE(QFileInfo::exists(old.dbfile));
  // folderList itself was readable, yet its row must not stay when noteDB fails.
  EXPECT_EQ(folder("f-new").parent, "<none>");  // nothing half-read

  // The same path now holds a complete database. Its f-new is titled "A & B" and not "A", which
  // shows that the second import wrote it.
  old.create_good_db();
  TznUserMgr restarted;
  EXPECT_EQ(restarted.token(), "handed-tok");
  EXPECT_FALSE(QFileInfo::exists(old.dbfile));
  EXPECT_EQ(folder("f-new").title, "A & B");
  EXPECT_EQ(row("s-off").content, "offline text");
}

TEST_F(StoreTest, OfflineSheetWithDamagedContentKeepsTheOlderDatabase) {
  OldClient old;
  old.create_db({}, {{"s-off", "%%%", kDate, kDate, "1", "0", "0", "1", "", "1"},
                     {"s-ok", TznAPICaller::gzip_string("ok"), kDate, kDate, "1", "0", "0", "2", "", "1"}});
  // The import is called directly, with no migration program. s-off is not online, so its damaged
  // content makes the result false, but the readable s-ok is still taken.
  EXPECT_FALSE(db()->import_beta_db(old.dbfile));
  EXPECT_FALSE(exists("s-off"));
  EXPECT_EQ(row("s-ok").content, "ok");
  // Not a database at all.
  QFile f(old.dbfile);
  // WriteOnly truncates, so the text replaces the whole database.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("plain text");
  f.close();
  EXPECT_FALSE(db()->import_beta_db(old.dbfile));
}

// A packed content that unpacks past the cap fails its row like a damaged one, within bounded memory.
TEST_F(StoreTest, ContentThatUnpacksTooFarFailsItsRow) {
  OldClient old;
  // 160 MiB of zeros once unpacked, while the packed text stays small.
  const QString bomb = testsupport::packed_zeros(160LL * 1024 * 1024);
  old.create_db({}, {{"s-off", bomb, kDate, kDate, "1", "0", "0", "1", "", "1"},
                     {"s-on", bomb, kDate, kDate, "4", "1", "0", "2", "", "4"},
                     {"s-ok", TznAPICaller::gzip_string("ok"), kDate, kDate, "1", "0", "0", "3", "", "1"}});
  // Started after the packed content is built, so that building it is not part of the measured
  // import.
  const testsupport::MemoryRise rise;
  EXPECT_FALSE(db()->import_beta_db(old.dbfile));
  // A single content unpacked in full and held as UTF-16 text would need 320 MiB, which is over
  // this bound.
  EXPECT_LT(rise.bytes(), 256LL * 1024 * 1024);
  EXPECT_FALSE(exists("s-off"));  // only the older database holds it: left there
  ASSERT_TRUE(exists("s-on"));    // the service holds it: to be downloaded
  EXPECT_EQ(row("s-on").content, "");
  EXPECT_EQ(row("s-on").need_sync_content, CONTENT_NOT_DOWNLOADED);
  EXPECT_EQ(row("s-ok").content, "ok");
}

TEST_F(StoreTest, MigrationWithoutHandOverChangesNothing) {
  OldClient old;
  // With an empty token the script records its argument but writes no qx value.
  old.install({});
  old.create_good_db();
  TznUserMgr m;
  // Shows that the data below was left alone for want of a hand-over value, not because the
  // migration never started.
  EXPECT_TRUE(QFileInfo::exists(old.arg_file));  // the program ran
  EXPECT_FALSE(m.signed_in());
  EXPECT_TRUE(QFileInfo::exists(old.storage));
  EXPECT_TRUE(QFileInfo::exists(old.dbfile));
  EXPECT_FALSE(exists("s-off"));
}

}  // namespace
