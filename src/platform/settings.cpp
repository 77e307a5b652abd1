/*
 * Reads and writes settings in one INI file, with program values and deployment values under
 * separate key prefixes. Each access takes the shared lock and opens its own QSettings object, so
 * no settings object is kept between calls.
 */
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <mutex>

#include "build_config.h"
#include "platform/paths.h"

namespace plat {

namespace {
std::recursive_mutex g_lock;

QSettings open_settings() {
  return QSettings(registry_path(), QSettings::IniFormat);
}
}  // namespace

QString registry_path() { return config_dir() + QStringLiteral("registry.ini"); }

QVariant reg_read(const QString& name, const QVariant& def) {
  std::lock_guard guard(g_lock);
  QSettings s = open_settings();
  return s.value(QStringLiteral("vello/") + name, def);
}

bool reg_write(const QString& name, const QVariant& value) {
  std::lock_guard guard(g_lock);
  if (!ensure_private_dir(config_dir())) return false;
  {
    QSettings s = open_settings();
    s.setValue(QStringLiteral("vello/") + name, value);
    // Forces the write now, so that status() reports a failure to the caller instead of it passing
    // unnoticed in the destructor.
    s.sync();
    if (s.status() != QSettings::NoError) return false;
  }
  // Comes after the sync because the file may not exist before it.
  QFile::setPermissions(registry_path(), QFile::ReadOwner | QFile::WriteOwner);
  return true;
}

bool reg_remove(const QString& name) {
  std::lock_guard guard(g_lock);
  QSettings s = open_settings();
  s.remove(QStringLiteral("vello/") + name);
  s.sync();
  return s.status() == QSettings::NoError;
}

QString deploy_setting(const QString& name) {
  {
    std::lock_guard guard(g_lock);
    QSettings s = open_settings();
    const QString key = QStringLiteral("deploy/") + name;
    // Testing for the key rather than its value lets an entry that is present but empty override
    // the build default.
    if (s.contains(key)) return s.value(key).toString();
  }
  for (const auto& d : build_config::deploy_defaults) {
    if (name == QLatin1String(d.key)) return QString::fromUtf8(d.value);
  }
  return {};
}

}  // namespace plat
