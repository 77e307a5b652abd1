// The API client's reading of answer bodies and the store's merges of the folder and sheet
// lists, on any bytes as a body. After every merge the library must stay consistent: no sheet
// is gone that the answer did not delete, the inbox and the trash are there, and no folder or
// sheet names a folder the library does not have, unless the answer put it there (its folder
// then comes with a later list).
#include <cstddef>
#include <cstdint>

#include <QHash>
#include <QSet>

#include "cloud/api_caller.h"
#include "cloud/api_engine.h"
#include "fuzz_support.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"

namespace {

void add_folder(const QString& guid, const QString& parent, int need_sync) {
  db()->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, "
                             "can_delete, create_time, update_time, expanded, selected, icon, need_sync, usn) "
                             "VALUES (?, ?, ?, 't', 0, 1, 1, 1000, 1000, 0, 0, '', ?, 1)"),
              {guid, parent, parent, QString::number(need_sync)});
}

void add_sheet(const QString& guid, const QString& folder, int need_sync, int need_sync_content) {
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, ?, ?, 1, 1, 1000, 1000, ?, ?, 'text', 1, 1, 0)"),
              {guid, folder, folder, QString::number(need_sync), QString::number(need_sync_content)});
}

// A small library with rows in every synchronisation state.
void reset_library() {
  db()->query(QStringLiteral("DELETE FROM groups"));
  db()->query(QStringLiteral("DELETE FROM sheets"));
  add_folder(GROUP_INBOX, QString(), 0);
  add_folder(GROUP_TRASH, QString(), 0);
  add_folder(QStringLiteral("F1"), QString(), 0);
  add_folder(QStringLiteral("F2"), QStringLiteral("F1"), 1);
  add_folder(QStringLiteral("F3"), QStringLiteral("F1"), 2);
  add_sheet(QStringLiteral("S1"), QStringLiteral("F1"), 0, 0);
  add_sheet(QStringLiteral("S2"), QStringLiteral("F2"), 1, 1);
  add_sheet(QStringLiteral("S3"), QStringLiteral("F3"), 2, 1);
  add_sheet(QStringLiteral("S4"), GROUP_INBOX, 0, 0);
}

QSet<QString> column(const char* sql) {
  QSet<QString> out;
  for (const TznStringArray& r : db()->query(QString::fromLatin1(sql))) out.insert(r.value(0));
  return out;
}

// What the answer itself says of each row's folder: a row may name a folder that only a later
// list brings, when the answer put it there.
struct Placed {
  QMultiHash<QString, QString> folder_parent;  // a folder may come twice
  QSet<QString> sheet_folders;  // every folder a sheet of the answer names (a sheet may come twice)
};

void note_folders(const TznDictArray& list, Placed& placed) {
  for (const TznStringDict& f : list)
    placed.folder_parent.insert(f.value(QStringLiteral("local_id")), f.value(QStringLiteral("primary_directory_local_id")));
}

void note_sheets(const TznDictArray& list, Placed& placed) {
  for (const TznStringDict& s : list) placed.sheet_folders.insert(s.value(QStringLiteral("directory_local_id")));
}

void check_library(const QSet<QString>& sheets_before, const QSet<QString>& folders_before, const QSet<QString>& deleted,
                   const Placed& placed) {
  const QSet<QString> folders = column("SELECT guid FROM groups");
  const QSet<QString> sheets = column("SELECT guid FROM sheets");
  for (const QString& id : sheets_before)
    if (!deleted.contains(id) && !sheets.contains(id)) fuzzsupport::fail("a sheet was lost that the answer did not delete");
  if (!folders.contains(GROUP_INBOX) || !folders.contains(GROUP_TRASH)) fuzzsupport::fail("a built-in folder is gone");
  for (const TznStringArray& r : db()->query(QStringLiteral("SELECT guid, parent_folder FROM groups"))) {
    const QString& parent = r.value(1);
    if (!parent.isEmpty() && !folders.contains(parent) && !placed.folder_parent.contains(r.value(0), parent))
      fuzzsupport::fail("a folder has an unknown parent");
  }
  // A conflict copy goes where its sheet is: into any folder the answer put a sheet into. A
  // folder that one list lacks goes, but its sheets stay where they are: the next list brings
  // the folder back, and moving them would move them on the service too.
  for (const TznStringArray& r : db()->query(QStringLiteral("SELECT guid, folder FROM sheets"))) {
    const QString& folder = r.value(1);
    if (!folders.contains(folder) && !placed.sheet_folders.contains(folder) && !folders_before.contains(folder))
      fuzzsupport::fail("a sheet is in an unknown folder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::init();
  init_sqlite_library();
  if (!db()->working()) fuzzsupport::fail("no store");
  // Speed over durability: the library is thrown away with the run.
  db()->query(QStringLiteral("PRAGMA synchronous = OFF"));
  db()->query(QStringLiteral("PRAGMA journal_mode = MEMORY"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString msg;
  nlohmann::json answer;
  const int code = TznAPICallerEngine::read_envelope(body, msg, answer);
  // The operations take only a successful answer's data.
  if (code != API_SUCCESS || msg != QLatin1String("success")) return 0;

  reset_library();
  const QSet<QString> sheets_before = column("SELECT guid FROM sheets");
  const QSet<QString> folders_before = column("SELECT guid FROM groups");
  QSet<QString> deleted;
  Placed placed;
  try {
    if (answer.is_array()) {  // a folder list (the directory operations)
      const TznDictArray folders = TznAPICaller::json_to_dict_array(answer);
      note_folders(folders, placed);
      db()->sync_groups(folders);
    } else if (answer.is_object()) {  // the sheet lists (alldata/article), after a folder list
      TznDictArray folders, sheets, gone;
      if (const auto it = answer.find("directory"); it != answer.end()) folders = TznAPICaller::json_to_dict_array(*it);
      if (const auto it = answer.find("article"); it != answer.end()) sheets = TznAPICaller::json_to_dict_array(*it);
      if (const auto it = answer.find("delete"); it != answer.end()) gone = TznAPICaller::json_to_dict_array(*it);
      for (const TznStringDict& g : gone) deleted.insert(g.value(QStringLiteral("local_id")));
      note_folders(folders, placed);
      note_sheets(sheets, placed);
      if (!folders.isEmpty()) db()->sync_groups(folders);
      db()->sync_sheets(sheets, gone);
      for (const TznStringDict& one : sheets) db()->sync_sheet(one);
    }
  } catch (const ESQLite3Error&) {
    // A merge that fails is rolled back as a whole: the checks below still hold.
  }
  check_library(sheets_before, folders_before, deleted, placed);
  return 0;
}
