#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace plat {

namespace {
QString with_slash(QString p) {
  if (!p.isEmpty() && !p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
  return p;
}

QString env_dir(const char* name, const QString& fallback_under_home) {
  const QByteArray v = qgetenv(name);
  if (!v.isEmpty() && v.startsWith('/')) return with_slash(QString::fromLocal8Bit(v));
  return with_slash(QDir::homePath() + QLatin1Char('/') + fallback_under_home);
}
}  // namespace

QString config_dir() { return env_dir("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("vello/"); }

QString data_home() { return env_dir("XDG_DATA_HOME", QStringLiteral(".local/share")); }

QString documents_dir() {
  QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (d.isEmpty()) d = QDir::homePath();
  return with_slash(d);
}

bool ensure_private_dir(const QString& dir) {
  if (dir.isEmpty()) return false;
  QDir().mkpath(dir);
  // Without its trailing "/", so that lstat looks at a symbolic link itself, not its target.
  QString plain = dir;
  while (plain.size() > 1 && plain.endsWith(QLatin1Char('/'))) plain.chop(1);
  const QByteArray path = QFile::encodeName(plain);
  struct stat st {};
  if (lstat(path.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0) return false;
  return true;
}

namespace {

// Whether the folder holding dir lets nobody else remove or swap dir: owned by this user or
// root, and writable by others only with the sticky bit (as /tmp is).
bool parent_guards(const QString& dir) {
  QString plain = dir;
  while (plain.size() > 1 && plain.endsWith(QLatin1Char('/'))) plain.chop(1);
  const QString parent = QFileInfo(plain).path();
  struct stat st {};
  if (stat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The first of the candidate folders that is (or can be made) a private folder of this user in a
// folder that guards it; else a folder of that name under the program's 0700 data folder. A
// folder another user made, or one in a folder another user controls, is never used: it could
// hold a lock file that keeps this user's program from starting, or let its owner read or
// remove what is put there. Every process of this user comes to the same answer, so the
// channel, the lock and the temporary files agree.
QString private_dir_or_fallback(const QString& candidate, const QString& fallback_name) {
  if (!candidate.isEmpty() && parent_guards(candidate) && ensure_private_dir(candidate)) return candidate;
  const QString data = data_home() + QStringLiteral("Vello/");
  const QString fallback = data + fallback_name + QLatin1Char('/');
  if (!ensure_private_dir(data) || !ensure_private_dir(fallback))
    qWarning("no private folder for %s", qPrintable(fallback_name));
  return fallback;
}

}  // namespace

QString private_temp_dir() {
  return private_dir_or_fallback(with_slash(QDir::tempPath()) + QStringLiteral("vello-%1/").arg(geteuid()),
                                 QStringLiteral("tmp"));
}

QString runtime_dir() {
  const QByteArray v = qgetenv("XDG_RUNTIME_DIR");
  QString dir;
  if (!v.isEmpty() && v.startsWith('/')) {
    dir = with_slash(QString::fromLocal8Bit(v)) + QStringLiteral("vello/");
  } else {
    dir = with_slash(QDir::tempPath()) + QStringLiteral("vello-run-%1/").arg(geteuid());
  }
  return private_dir_or_fallback(dir, QStringLiteral("run"));
}

QString exe_dir() {
  // /proc/self/exe is right also before a QCoreApplication exists.
  const QFileInfo fi(QStringLiteral("/proc/self/exe"));
  const QString target = fi.symLinkTarget();
  if (!target.isEmpty()) return with_slash(QFileInfo(target).absolutePath());
  return with_slash(QCoreApplication::applicationDirPath());
}

}  // namespace plat
