#include "common/small_disk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace testsupport {

namespace {
QString filler_of(const QString& folder) { return folder + QStringLiteral("/.filler"); }
}  // namespace

SmallDisk::SmallDisk(const QString& folder, const char* size) : m_folder(QDir::cleanPath(folder)) {
  QDir().mkpath(m_folder);
  if (::geteuid() != 0) return;
  const QByteArray options = QByteArray("size=") + size + ",mode=0700";
  m_mounted = ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
  // Detached: a program under test may still hold a file on it.
  if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallDisk::fill() {
  QFile f(filler_of(m_folder));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'f');
  while (f.write(block) == block.size()) {
  }
  // The last pages of a block that did not fit.
  const QByteArray byte(1, 'f');
  while (f.write(byte) == 1) {
  }
  return f.error() != QFileDevice::NoError;
}

void SmallDisk::make_room() { QFile::remove(filler_of(m_folder)); }

}  // namespace testsupport
