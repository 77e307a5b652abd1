// The zip reader on any bytes as an archive (the exchange files are such archives): refused or
// extracted, and never a file written outside the target folder.
//
// The exchange-file reader lands on another branch: once it is in, this target also hands the
// bytes to it as a ".vello" file (password and target from its own settings) with the same
// check, and its seeds join corpus/zip/.
#include <cstddef>
#include <cstdint>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "foundation/zip_utils.h"
#include "fuzz_support.h"

namespace {

// Every file and link below folder, hidden ones too.
QStringList entries_below(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const QString work = fuzzsupport::init() + QStringLiteral("/work");
  const QString target = work + QStringLiteral("/out/inner");
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  if (size == 0) return 0;
  // The first byte chooses between no password and a password; the rest is the archive.
  const QString password = (data[0] & 1) ? QStringLiteral("secret") : QString();
  const QByteArray archive(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  unzip_stream(archive, target, password, 4 << 20);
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
  return 0;
}
