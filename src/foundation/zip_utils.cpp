#include "foundation/zip_utils.h"

#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QSet>
#include <memory>

namespace {

// The entry's name as a path inside the target folder, or empty when it is not one: names that
// climb out with "..", start at a root or a drive, or name nothing. Archives made on Windows may
// separate with "\", which is read as "/".
QString safe_relative_path(QString name) {
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (name.startsWith(QLatin1Char('/'))) return {};
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter()) return {};
  QStringList parts;
  for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) return {};
    if (part != QLatin1String(".")) parts << part;
  }
  return parts.join(QLatin1Char('/'));
}

bool is_symlink_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

enum class Extract { Done, Failed, OverLimit };

// Writes one entry to path, counting its bytes into total.
Extract extract_entry(zip_t* za, zip_uint64_t index, const QByteArray& password, const QString& path,
                      qint64& total, qint64 limit) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(
      zip_fopen_index_encrypted(za, index, 0, password.isEmpty() ? nullptr : password.constData()), &zip_fclose);
  if (!entry) return Extract::Failed;
  // Replace, never write through, whatever already has the name (a link would lead elsewhere).
  if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) QFile::remove(path);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Extract::Failed;
  char buffer[64 * 1024];
  Extract result = Extract::Done;
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      result = Extract::Failed;  // damaged data or a wrong password (checksum mismatch)
      break;
    }
    total += n;
    if (total > limit) {
      result = Extract::OverLimit;
      break;
    }
    if (out.write(buffer, n) != n) {
      result = Extract::Failed;
      break;
    }
  }
  out.close();
  if (result != Extract::Done) out.remove();
  return result;
}

}  // namespace

bool unzip_stream(const QByteArray& archive, const QString& folder, const QString& password, qint64 max_total_size) {
  const QString base = QDir(folder).absolutePath();
  if (folder.isEmpty() || !QDir().mkpath(base)) return false;

  zip_error_t error;
  zip_error_init(&error);
  // The buffer is not copied; `archive` outlives the archive object.
  zip_source_t* source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!za) {
    if (source) zip_source_free(source);
    return false;
  }

  const QByteArray pw = password.toUtf8();
  bool all_extracted = true;
  qint64 total = 0;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    const QString name = raw ? QString::fromUtf8(raw) : QString();
    const QString relative = safe_relative_path(name);
    if (relative.isEmpty() || is_symlink_entry(za, zip_uint64_t(i))) {
      all_extracted = false;
      continue;
    }
    const QString path = base + QLatin1Char('/') + relative;
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
      if (!QDir().mkpath(path)) all_extracted = false;
      continue;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
      all_extracted = false;
      continue;
    }
    const Extract r = extract_entry(za, zip_uint64_t(i), pw, path, total, max_total_size);
    if (r == Extract::OverLimit) {
      zip_discard(za);
      return false;
    }
    if (r == Extract::Failed) all_extracted = false;
  }
  zip_discard(za);  // read-only: nothing to write back
  return all_extracted;
}

bool unzip_stream(QIODevice& stream, const QString& folder, const QString& password, qint64 max_total_size) {
  if (!stream.isReadable()) return false;
  return unzip_stream(stream.readAll(), folder, password, max_total_size);
}

bool zip_dir(const QString& folder, const QString& zip_file, const QString& extra_mask, const QString& password) {
  const QDir base(folder);
  if (folder.isEmpty() || !base.exists() || zip_file.isEmpty()) return false;
  const QFileInfo archive_info(zip_file);
  const QString archive_path = archive_info.absoluteFilePath();
  const QString archive_canonical = archive_info.canonicalFilePath();  // empty while it does not exist
  const auto is_archive = [&](const QFileInfo& fi) {
    return fi.absoluteFilePath() == archive_path ||
           (!archive_canonical.isEmpty() && fi.canonicalFilePath() == archive_canonical);
  };

  QStringList names;
  QSet<QString> seen;
  const auto add = [&](const QFileInfo& fi) {
    if (!fi.isFile() || is_archive(fi)) return;
    const QString rel = base.relativeFilePath(fi.absoluteFilePath());
    if (!seen.contains(rel)) {
      seen.insert(rel);
      names << rel;
    }
  };
  const QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
  QDirIterator it(base.absolutePath(), filters, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    add(it.fileInfo());
  }
  if (!extra_mask.isEmpty()) {
    QString mask = extra_mask;
    mask.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = mask.lastIndexOf(QLatin1Char('/'));
    const QDir dir(base.absoluteFilePath(slash < 0 ? QStringLiteral(".") : mask.left(slash)));
    for (const QFileInfo& fi : dir.entryInfoList({mask.mid(slash + 1)}, filters)) add(fi);
  }
  names.sort();  // the same folder always packs in the same order

  if (names.isEmpty()) {
    // libzip writes no file for an archive without entries: write the bare end record.
    QSaveFile out(zip_file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray end_record("PK\x05\x06", 4);
    end_record.append(18, '\0');
    out.write(end_record);
    return out.commit();
  }

  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(archive_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  const QByteArray pw = password.toUtf8();
  for (const QString& rel : names) {
    zip_source_t* src = zip_source_file(za, QFile::encodeName(base.absoluteFilePath(rel)).constData(), 0, 0);
    const zip_int64_t index =
        src ? zip_file_add(za, rel.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      zip_discard(za);
      return false;
    }
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0 ||
        (!pw.isEmpty() && zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, pw.constData()) != 0)) {
      zip_discard(za);
      return false;
    }
  }
  // The files are read while the archive is written (to a temporary file renamed at the end).
  if (zip_close(za) != 0) {
    zip_discard(za);
    return false;
  }
  return true;
}
