// The one-time import of the older client's database into the store.
#include <QFile>
#include <QSet>
#include <QtDebug>

#include "cloud/api_caller.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/db_internal.h"
#include "store/library_ids.h"

using namespace dbinternal;

namespace {

// The import reads these columns by position, so their order is part of the contract: 8 is
// isUpdate and 9 is online. The WHERE leaves out folders that are online and carry no isUpdate of
// 2.
const QString kFolderSql = QStringLiteral(
    "SELECT folderId, folderName, icon, primary_directory_local_id, sort, sortType, created_at, updated_at, isUpdate, "
    "online FROM folderList WHERE isUpdate = 2 or online = 0");
// Unlike the folders, sheets are read without a filter. Positions matter here too: 4 is
// content_usn, 5 online, 6 isEditing and 9 usn.
const QString kSheetSql = QStringLiteral(
    "SELECT noteId, zip_content, created_at, modified_at, content_usn, online, isEditing, sort, directory_local_id, usn "
    "FROM noteDB");

// The file comes from outside: it must be a plain SQLite file whose two tables carry every
// column the import reads, before any query runs against it.
bool has_columns(TSQLite3Database& conn, const QString& table, const QStringList& columns) {
  TznResults rows;
  // The table name is one of the two fixed names below, never text from the file.
  run_query(&conn, QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'), {}, rows);
  // Column 1 of table_info is the column's name. SQLite names ignore case, so both sides are
  // lowered. A table that does not exist gives no rows, and the first wanted column then fails the
  // check.
  QSet<QString> present;
  for (const TznStringArray& r : rows) present.insert(r.value(1).toLower());
  for (const QString& c : columns)
    if (!present.contains(c.toLower())) return false;
  return true;
}

// The header is 15 characters and a closing zero byte, hence the explicit length of 16. A missing
// or shorter file answers false.
bool is_plain_sqlite(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// An empty or unreadable date becomes the zero date of 1899 and does not stop the import.
qint64 beta_time(const QString& text) {
  bool ok = false;
  const qint64 secs = parse_service_secs(text, &ok);
  return ok ? secs : zero_date();
}

}  // namespace

// Both tables are read into memory and the old file is closed before anything is written. Folders
// and sheets then commit separately: if the sheets fail, the folders stay, and a repeated call
// skips them by guid.
bool TznDB::import_beta_db(const QString& dbfile) {
  if (!working()) return false;
  try {
    if (!is_plain_sqlite(dbfile)) {
      qWarning("store: the older database is no plain SQLite file");
      return false;
    }
    TznResults folders, sheets;
    {
      TSQLite3Database old;
      old.open(dbfile, SQLITE_OPEN_READONLY);
      if (!has_columns(old, QStringLiteral("folderList"),
                       {"folderId", "folderName", "icon", "primary_directory_local_id", "sort", "sortType", "created_at",
                        "updated_at", "isUpdate", "online"}) ||
          !has_columns(old, QStringLiteral("noteDB"),
                       {"noteId", "zip_content", "created_at", "modified_at", "content_usn", "online", "isEditing",
                        "sort", "directory_local_id", "usn"})) {
        qWarning("store: the older database has an unexpected schema");
        return false;
      }
      run_query(&old, kFolderSql, {}, folders);
      run_query(&old, kSheetSql, {}, sheets);
      old.close();
    }

    // Turns false only for a sheet left behind; the other rows are still committed.
    bool complete = true;
    if (!folders.isEmpty()) {
      TznTransaction tx(this);
      for (const TznStringArray& r : folders) {
        const QString guid = r.value(0);
        // The lookup ignores need_sync, so a folder marked deleted here also counts as present and
        // is not brought back. It also skips a guid repeated within the file.
        if (guid.isEmpty() || !query(QStringLiteral("SELECT id FROM groups WHERE guid = ?"), {guid}).isEmpty()) continue;
        // online is tested first: online 0 with isUpdate 2 gives SYNC_NEW, online 1 with isUpdate
        // 2 gives SYNC_CHANGED.
        const int need_sync = to_int(r.value(9)) == 0 ? SYNC_NEW : to_int(r.value(8)) == 2 ? SYNC_CHANGED : SYNC_IN_STEP;
        const QString rank = QString::number(to_int(r.value(4)));
        // can_delete must be 1, since mark_subtree and real_delete_groups pass over folder rows
        // without it.
        query(QStringLiteral("INSERT INTO groups (parent_folder, title, can_delete, sort_type, rank, original_rank, "
                             "create_time, update_time, guid, icon, need_sync) VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {r.value(3), html_unescape(r.value(1)), QString::number(to_int(r.value(5))), rank, rank,
               QString::number(beta_time(r.value(6))), QString::number(beta_time(r.value(7))), guid, r.value(2),
               QString::number(need_sync)});
      }
      tx.commit();
    }

    if (!sheets.isEmpty()) {
      TznTransaction tx(this);
      for (const TznStringArray& r : sheets) {
        const QString guid = r.value(0);
        if (guid.isEmpty() || !query(QStringLiteral("SELECT id FROM sheets WHERE guid = ?"), {guid}).isEmpty()) continue;
        const bool online = to_int(r.value(5)) != 0;
        int need_sync = online ? SYNC_IN_STEP : SYNC_NEW;
        // A new sheet takes its text along with its creation, so only an online one is marked:
        // online 1 with isEditing 1 gives CONTENT_CHANGED, online 0 with isEditing 1 stays
        // CONTENT_IN_STEP.
        int need_sync_content = online && to_int(r.value(6)) != 0 ? CONTENT_CHANGED : CONTENT_IN_STEP;
        QString version_content = QString::number(to_int(r.value(4)));
        QString content;
        if (!TznAPICaller::ungzip_string(r.value(1), content)) {
          if (!online) {
            // Only the older database holds this text: leave the row there and keep the file.
            qWarning("store: the content of an older sheet cannot be unpacked");
            complete = false;
            continue;
          }
          // The service holds the text: take the row as not downloaded, so the service's copy
          // comes down instead of an empty sheet going up over it.
          content.clear();
          need_sync = SYNC_IN_STEP;
          // In this state update_sheet_content puts an edit into a conflict copy and does not
          // write over the row.
          need_sync_content = CONTENT_NOT_DOWNLOADED;
          version_content = QStringLiteral("0");
        }
        // usn becomes version and content_usn becomes version_content; swapping them would mix the
        // row's number with its text's.
        query(QStringLiteral("INSERT INTO sheets (content, create_time, update_time, guid, version_content, rank, folder, "
                             "version, need_sync, need_sync_content) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {content, QString::number(beta_time(r.value(2))), QString::number(beta_time(r.value(3))), guid,
               version_content, QString::number(to_int(r.value(7))), r.value(8), QString::number(to_int(r.value(9))),
               QString::number(need_sync), QString::number(need_sync_content)});
      }
      tx.commit();
    }
    return complete;
  } catch (const ESQLite3Error& e) {
    // By now the destructor of an open TznTransaction has rolled its block back and released the
    // lock.
    qWarning("store: the older database cannot be imported: %s", qPrintable(e.message()));
    return false;
  }
}
