#include "export/vello_file.h"

#include <zip.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "foundation/langres.h"
#include "foundation/text_utils.h"
#include "foundation/utils.h"
#include "foundation/zip_utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/sheet.h"
#include "store/sheets.h"

namespace {

const QString kEntryName = QStringLiteral("vello_sheet.db");
const QString kArchiveName = QStringLiteral("vello_sheet.vello");
const QString kExtension = QStringLiteral(".vello");

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS sheet (id INTEGER PRIMARY KEY ASC, content TEXT, folder, folder_name, "
    "create_time INTEGER, update_time INTEGER, rank INTEGER default 0, guid, version_content INTEGER, tags, notes, "
    "keywords, src)");
const QString kInsertRow = QStringLiteral(
    "insert into sheet (content, folder, folder_name, create_time, update_time, rank, guid, version_content, tags, "
    "notes, keywords, src) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QStringList kColumns = {"content", "folder",          "folder_name", "create_time", "update_time", "rank",
                              "guid",    "version_content", "tags",        "notes",       "keywords",    "src"};

// A private working folder that is removed with everything in it when the scope ends, on
// every path: it holds a plain copy of a sheet.
class TempFolder {
 public:
  TempFolder() : m_path(get_temp_dir() + new_guid_string().toLower() + QLatin1Char('/')) {
    m_ok = ensure_dir(m_path);
    if (m_ok) QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ~TempFolder() { delete_dir_tree(m_path); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return m_ok; }
  QString file(const QString& name) const { return m_path + name; }

 private:
  QString m_path;
  bool m_ok = false;
};

// Creates `path` (which must not exist: never through a link or over another file) with the
// bytes; true only when every byte reached the disk. A partial file is removed.
bool write_new_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const bool ok = f.write(bytes) == bytes.size() && f.flush();
  f.close();
  if (!ok || f.error() != QFileDevice::NoError || QFileInfo(path).size() != bytes.size()) {
    QFile::remove(path);
    return false;
  }
  return true;
}

// The target name, or "name1.ext", "name2.ext", ... when it is taken (also by a dangling link).
QString candidate_name(const QString& path, int n) {
  if (n == 0) return path;
  const QFileInfo fi(path);
  const QString name = fi.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? name.mid(dot) : QString();
  return path.left(path.size() - ext.size()) + QString::number(n) + ext;
}

bool path_taken(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() || fi.isSymLink();
}

// Puts a new file with the bytes in place of `path` in one step: written under a free name
// beside it first, then renamed over it, so the old file stays as it was until the new one is
// whole, and a link at `path` is replaced rather than written through. Nothing is left behind
// on failure.
bool replace_with_new_file(const QString& path, const QByteArray& bytes) {
  const QFileInfo fi(path);
  const QString stem = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QLatin1Char('.');
  constexpr int kMaxTries = 100;
  for (int n = 0; n < kMaxTries; ++n) {
    const QString temp = stem + new_guid_string().toLower().remove(QLatin1Char('-')).left(12) + QStringLiteral(".part");
    if (path_taken(temp)) continue;
    if (!write_new_file(temp, bytes)) {
      if (path_taken(temp)) continue;  // taken meanwhile by someone else
      return false;
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
      QFile::remove(temp);
      return false;
    }
    return true;
  }
  return false;
}

// The sheet as the one-row database of an exchange file.
void write_sheet_database(const TznSheet& sheet, const QString& path) {
  QString folder_name;
  if (const TznGroup* group = group_tree()->get_group_by_guid(sheet.group())) folder_name = group->title();
  QString src = get_computer_name();
  if (src.isEmpty()) src = lang_res()->get(QStringLiteral("my_pc"));

  TSQLite3Database db;
  db.open(path);
  db.execute(kCreateTable);
  auto insert = db.prepare(kInsertRow);
  const QStringList values = {sheet.content(),
                              sheet.group(),
                              folder_name,
                              QString::number(to_unix_time(sheet.create_time())),
                              QString::number(to_unix_time(sheet.update_time())),
                              QString::number(sheet.rank()),
                              sheet.guid(),
                              QString::number(sheet.version()),
                              QString(),
                              QString(),
                              QString(),
                              src};
  for (int i = 0; i < values.size(); ++i) insert->bind_text(i + 1, values[i]);
  const int rc = insert->step();
  insert->finalize();
  if (rc != SQLITE_DONE) db.raise(rc);
  db.close();
}

// ---- reading

struct Refusal {
  QString reason;
  TznVelloFile::ImportRefusal kind = TznVelloFile::ImportRefusal::unsound;
};

[[noreturn]] void refuse(const char* reason) { throw Refusal{QString::fromLatin1(reason)}; }
// A sound file whose sheet is larger than this reader takes: the writer makes such files.
[[noreturn]] void refuse_too_large() {
  throw Refusal{QStringLiteral("the sheet in the file is too large"), TznVelloFile::ImportRefusal::too_large};
}

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The database entry of the archive, decrypted and unpacked, within the size cap.
QByteArray read_database_entry(const QByteArray& archive, const QByteArray& password) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
  zip_t* raw = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (!raw) {
    if (source) zip_source_free(source);
    refuse("the archive is damaged");
  }
  ZipPtr za(raw, &zip_discard);

  if (zip_get_num_entries(za.get(), 0) != 1) refuse("the archive holds unexpected entries");
  const char* name = zip_get_name(za.get(), 0, ZIP_FL_ENC_RAW);
  if (!name || QByteArray(name) != kEntryName.toUtf8()) refuse("the archive holds unexpected entries");
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za.get(), 0, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
      S_ISLNK((attributes >> 16) & 0xFFFF))
    refuse("the archive holds unexpected entries");

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), 0, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      !(st.valid & ZIP_STAT_ENCRYPTION_METHOD))
    refuse("the archive is damaged");
  if (st.encryption_method != ZIP_EM_TRAD_PKWARE) refuse("the archive is not protected as an exchange file");
  if (st.size > zip_uint64_t(TznVelloFile::kMaxSize)) refuse_too_large();

  ZipFilePtr entry(zip_fopen_index_encrypted(za.get(), 0, 0, password.constData()), &zip_fclose);
  if (!entry) refuse("the file cannot be opened with the exchange password");
  QByteArray data;
  data.reserve(qsizetype(st.size));
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) refuse("the archive is damaged or the password is wrong");
    if (n == 0) break;
    if (data.size() + n > qint64(st.size)) refuse("the archive is damaged");
    if (data.size() + n > TznVelloFile::kMaxSize) refuse_too_large();
    data.append(buffer, qsizetype(n));
  }
  if (zip_uint64_t(data.size()) != st.size) refuse("the archive is damaged");
  return data;
}

// The database must be what the writer makes: an ordinary table "sheet" with every column the
// reader selects, and nothing that could run code or hide data behind a name (views,
// triggers, virtual tables).
void check_database(TSQLite3Database& db) {
  bool has_sheet = false;
  auto schema = db.prepare(QStringLiteral("SELECT type, name, sql FROM sqlite_master"));
  while (schema->step() == SQLITE_ROW) {
    const QString type = schema->column_text(0).toLower();
    const QString name = schema->column_text(1);
    const QString sql = schema->column_text(2).simplified().toUpper();
    if (type == QLatin1String("view") || type == QLatin1String("trigger")) refuse("the file holds unexpected content");
    if (type == QLatin1String("table") && sql.startsWith(QLatin1String("CREATE VIRTUAL")))
      refuse("the file holds unexpected content");
    if (type == QLatin1String("table") && name.compare(QLatin1String("sheet"), Qt::CaseInsensitive) == 0)
      has_sheet = true;
  }
  schema->finalize();
  if (!has_sheet) refuse("the file holds unexpected content");

  QSet<QString> columns;
  auto info = db.prepare(QStringLiteral("PRAGMA table_info(sheet)"));
  while (info->step() == SQLITE_ROW) columns.insert(info->column_text(1).toLower());
  info->finalize();
  for (const QString& column : kColumns)
    if (!columns.contains(column)) refuse("the file holds unexpected content");

  auto check = db.prepare(QStringLiteral("PRAGMA quick_check"));
  const bool ok = check->step() == SQLITE_ROW && check->column_text(0) == QLatin1String("ok");
  check->finalize();
  if (!ok) refuse("the database in the file is damaged");
}

struct SheetRow {
  bool found = false;
  QString content;
  QString guid;
  int version = 0;
};

SheetRow read_sheet_row(const QString& path) {
  TSQLite3Database db;
  db.open(path, SQLITE_OPEN_READONLY);
  check_database(db);
  SheetRow row;
  auto select = db.prepare(QStringLiteral("select ") + kColumns.join(QStringLiteral(", ")) +
                           QStringLiteral(" from sheet"));
  if (select->step() == SQLITE_ROW) {
    row.found = true;
    // The text as it is: bytes that are no UTF-8 would come in as replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    row.content = utf8(select->column_bytes(0));
    if (utf8.hasError()) refuse("the sheet's text in the file is not valid UTF-8");
    row.guid = select->column_text(6);
    bool ok = false;
    row.version = select->column_text(7).toInt(&ok);
    if (!ok) row.version = 0;
  }
  select->finalize();
  db.close();
  return row;
}

}  // namespace

QString TznVelloFile::password() { return plat::deploy_setting(QStringLiteral("exchange_password")); }

bool TznVelloFile::export_single_sheet(const QString& sheet_id, const QString& target_file) {
  std::unique_ptr<TznSheet> sheet(db()->get_single_sheet(sheet_id));
  if (!sheet || !sheet->content_ready()) return false;
  return write_exchange_file(*sheet, target_file, nullptr, true);
}

bool TznVelloFile::export_sheets(const QStringList& sheet_ids, const QString& target_folder) {
  const QString folder = include_trailing_backslash(target_folder);
  bool all_written = true;
  for (const QString& id : sheet_ids) {
    std::unique_ptr<TznSheet> sheet(db()->get_single_sheet(id));
    // A sheet that cannot be read (gone, or its text not downloaded yet) is no failed write.
    if (!sheet || !sheet->content_ready()) continue;
    const QString name = sanitize_file_name(TznSheets::get_title_of_sheet_content(sheet->content()));
    if (!write_exchange_file(*sheet, folder + name + kExtension)) all_written = false;
  }
  return all_written;
}

bool TznVelloFile::write_exchange_file(const TznSheet& sheet, const QString& target_file, QString* written,
                                       bool replace) {
  TempFolder temp;
  if (!temp.ok()) return false;
  const QString database = temp.file(kEntryName);
  const QString archive_path = temp.file(kArchiveName);
  try {
    QFile::remove(database);
    write_sheet_database(sheet, database);
  } catch (const std::exception& e) {
    qWarning() << "exchange file: the sheet could not be written:" << e.what();
    return false;
  }
  if (!zip_dir(temp.file(QString()), archive_path, QString(), password())) return false;

  QFile packed(archive_path);
  if (!packed.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = packed.readAll();
  packed.close();
  if (bytes.size() < 4 || !bytes.startsWith("PK")) return false;
  bytes[0] = 'N';
  bytes[1] = 'C';

  if (replace) {
    if (!replace_with_new_file(target_file, bytes)) return false;
    if (written) *written = target_file;
    return true;
  }
  // Written straight to its place (the temporary folder may lie on another file system), to
  // a name nobody else holds.
  constexpr int kMaxTries = 10000;
  for (int n = 0; n < kMaxTries; ++n) {
    const QString candidate = candidate_name(target_file, n);
    if (path_taken(candidate)) continue;
    if (write_new_file(candidate, bytes)) {
      if (written) *written = candidate;
      return true;
    }
    if (!path_taken(candidate)) return false;  // not a race for the name: the folder refuses
  }
  return false;
}

bool TznVelloFile::import_sheet_from(const QString& file, bool check_exists, bool& exists, bool& same_version,
                                     QString& content, QString* reason, ImportRefusal* refusal) {
  content.clear();
  exists = same_version = false;
  if (refusal) *refusal = ImportRefusal::none;
  auto fail = [&](const QString& why, ImportRefusal kind = ImportRefusal::unsound) {
    qWarning().noquote() << "exchange file" << file << "refused:" << why;
    if (reason) *reason = why;
    if (refusal) *refusal = kind;
    return false;
  };

  QByteArray archive;
  {
    // Only a regular file: a pipe or a device could block or never end.
    const QFileInfo info(file);
    if (!info.exists()) return fail(QStringLiteral("the file cannot be opened"));
    if (!info.isFile()) return fail(QStringLiteral("the file is not an exchange file"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("the file cannot be opened"));
    // The signature before the size: a large file of another kind is no exchange file, not a
    // sheet too large to import.
    const QByteArray head = f.peek(4);
    if (head.size() < 4 || head[0] != 'N' || head[1] != 'C') return fail(QStringLiteral("the file is not an exchange file"));
    if (f.size() > kMaxSize) return fail(QStringLiteral("the file is too large"), ImportRefusal::too_large);
    // In pieces: a read of the cap at once takes the cap in memory for a file of any size.
    while (archive.size() <= kMaxSize) {
      const QByteArray piece = f.read(std::min<qint64>(qint64(1) << 20, kMaxSize + 1 - archive.size()));
      if (piece.isEmpty()) break;
      archive += piece;
    }
    if (archive.size() > kMaxSize) return fail(QStringLiteral("the file is too large"), ImportRefusal::too_large);
  }
  if (archive.size() < 4 || archive[0] != 'N' || archive[1] != 'C')  // changed while being read
    return fail(QStringLiteral("the file is not an exchange file"));
  // The archive reader checks the first entry's signature: restore it in the copy.
  archive[0] = 'P';
  archive[1] = 'K';

  SheetRow row;
  try {
    const QByteArray database = read_database_entry(archive, password().toUtf8());
    archive.clear();
    TempFolder temp;
    if (!temp.ok()) return fail(QStringLiteral("the temporary folder cannot be made (%1)").arg(get_temp_dir()), ImportRefusal::no_room);
    const QString path = temp.file(kEntryName);
    if (!write_new_file(path, database))
      return fail(QStringLiteral("the temporary folder %1 has no room for the sheet").arg(get_temp_dir()),
                  ImportRefusal::no_room);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    row = read_sheet_row(path);
  } catch (const Refusal& r) {
    return fail(r.reason, r.kind);
  } catch (const std::exception& e) {
    return fail(QStringLiteral("the database in the file cannot be read (%1)").arg(QString::fromUtf8(e.what())));
  }
  if (!row.found) return fail(QStringLiteral("the file holds no sheet"));

  const int stored = db()->sheet_exists(row.guid);
  if (stored >= 0 && check_exists) {
    exists = true;
    same_version = row.version == stored;
    return false;
  }
  content = row.content;
  return true;
}
