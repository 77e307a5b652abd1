#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <mutex>

#include "platform/paths.h"

namespace plat {

namespace {
std::mutex g_lock;
QHash<QString, int>& held() {
  static QHash<QString, int> h;  // lock file -> fd kept open for the life of the process
  return h;
}
}  // namespace

QString instance_lock_path(const QString& name, const QString& folder) {
  QString safe = name;
  safe.replace(QLatin1Char('/'), QLatin1Char('_'));
  QString dir = folder.isEmpty() ? runtime_dir() : folder;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir + safe + QStringLiteral(".lock");
}

int acquire_instance_lock(const QString& name, const QString& folder) {
  std::lock_guard guard(g_lock);
  const QString file = instance_lock_path(name, folder);
  if (held().contains(file)) return 1;
  const QByteArray path = QFile::encodeName(file);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 2;
  // A POSIX record lock, so that others can ask whether it is held without taking it.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    ::close(fd);
    return 1;
  }
  held().insert(file, fd);
  return 0;
}

void release_instance_locks() {
  std::lock_guard guard(g_lock);
  for (const int fd : std::as_const(held())) ::close(fd);
  held().clear();
}

bool instance_lock_held(const QString& name, const QString& folder) {
  const QString file = instance_lock_path(name, folder);
  {
    std::lock_guard guard(g_lock);
    if (held().contains(file)) return true;
  }
  const QByteArray path = QFile::encodeName(file);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Asks without locking: a probe that took the lock, even briefly, could make a program that
  // starts at that moment believe another instance runs.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool busy = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return busy;
}

}  // namespace plat
