// The zip reader and the exchange-file reader on any bytes: refused or read, and never a file
// written outside the target folder.
//
// The first byte chooses: bit 0 a password for the zip reader; bits 1-2 the reader:
//   0, 3  the zip reader extracts the rest into a target folder;
//   1     the rest is a ".vello" file for the exchange-file reader;
//   2     the rest is the database inside an exchange file: the target packs it the way the
//         writer does (the entry, the exchange password, "NC") so that the reader's database
//         checks see any bytes, not only what survives the archive's checksums;
// bit 3 has the reader look for the sheet in the library first. The exchange-file reader has no
// target folder: it may write only its own temporary folder and must leave nothing behind.
#include <cstddef>
#include <cstdint>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "export/vello_file.h"
#include "foundation/utils.h"
#include "foundation/zip_utils.h"
#include "fuzz_support.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "store/db.h"

namespace {

// Every file and link below folder, hidden ones too.
QStringList entries_below(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();
  return out;
}

// Everything below the private root but the work folder, whose contents the checks look at.
QStringList entries_outside_work() {
  const QString work = fuzzsupport::init() + QStringLiteral("/work");
  QStringList out;
  for (const QString& path : entries_below(fuzzsupport::init()))
    if (path != work && !path.startsWith(work + QLatin1Char('/'))) out << path;
  return out;
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) fuzzsupport::fail("the input could not be written");
}

// The database as the one entry of an exchange file, packed as the writer packs it.
QByteArray pack_exchange_file(const QString& work, const QByteArray& database) {
  const QString folder = work + QStringLiteral("/pack/");
  QDir().mkpath(folder);
  write_file(folder + QStringLiteral("vello_sheet.db"), database);
  const QString archive = work + QStringLiteral("/packed.zip");
  if (!zip_dir(folder, archive, QString(), TznVelloFile::password())) fuzzsupport::fail("the database could not be packed");
  QFile f(archive);
  if (!f.open(QIODevice::ReadOnly)) fuzzsupport::fail("the packed database could not be read");
  QByteArray bytes = f.readAll();
  if (bytes.size() < 2) fuzzsupport::fail("the packed database is empty");
  f.close();
  bytes[0] = 'N';
  bytes[1] = 'C';
  QDir(folder).removeRecursively();
  QFile::remove(archive);
  return bytes;
}

void read_exchange_file(const QString& work, const QByteArray& file_bytes, bool check_exists) {
  const QStringList before = entries_outside_work();
  const QString file = work + QStringLiteral("/in.vello");
  write_file(file, file_bytes);
  bool exists = false, same_version = false;
  QString content, reason;
  const bool read = TznVelloFile::import_sheet_from(file, check_exists, exists, same_version, content, &reason);
  if (read && (exists || !reason.isEmpty())) fuzzsupport::fail("a read file was also refused");
  if (!read && !content.isEmpty()) fuzzsupport::fail("a refused file gave a text");
  if (!read && !exists && reason.isEmpty()) fuzzsupport::fail("a file was refused without a reason");
  if (entries_outside_work() != before) fuzzsupport::fail("the exchange-file reader left or changed files");
  if (entries_below(work) != QStringList{file}) fuzzsupport::fail("the exchange-file reader wrote into the work folder");
}

void unzip(const QString& work, const QByteArray& archive, bool with_password) {
  const QString target = work + QStringLiteral("/out/inner");
  unzip_stream(archive, target, with_password ? QStringLiteral("secret") : QString(), 4 << 20);
  for (const QString& path : entries_below(work)) {
    const QString clean = QDir::cleanPath(path);
    if (clean != target && !clean.startsWith(target + QLatin1Char('/')) && clean != work + QStringLiteral("/out"))
      fuzzsupport::fail("a file was written outside the target folder");
    if (QFileInfo(path).isSymLink()) fuzzsupport::fail("a link was extracted");
  }
  // Nothing may have gone next to the work folder either (its parent holds only our folders).
  for (const QString& name : QDir(fuzzsupport::init()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    if (!QStringList{"config", "data", "run", "tmp", "home", "work"}.contains(name))
      fuzzsupport::fail("a file was written beside the work folder");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::init();
  fuzzsupport::quiet();
  get_temp_dir();  // made once: the reader's checks compare the folders before and after
  init_sqlite_library();
  if (!db()->working()) fuzzsupport::fail("no store");
  // A sheet the seeds' exchange files name, for the reader's look-up.
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES ('fuzz-sheet-1', '', '', 1, 1, 1000, 1000, 0, 0, 'text', 1, 3, 0)"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const QString work = fuzzsupport::init() + QStringLiteral("/work");
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  if (size == 0) return 0;
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  const bool check_exists = data[0] & 8;
  switch ((data[0] >> 1) & 3) {
    case 1:
      read_exchange_file(work, rest, check_exists);
      break;
    case 2:
      read_exchange_file(work, pack_exchange_file(work, rest), check_exists);
      break;
    default:
      unzip(work, rest, data[0] & 1);
      break;
  }
  return 0;
}
