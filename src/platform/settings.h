// Per-user settings file in place of the registry, and the deployment settings.
#pragma once

#include <QString>
#include <QVariant>

namespace plat {

// $XDG_CONFIG_HOME/vello/registry.ini (created with its folder 0700 on first write).
QString registry_path();

// Values of the program's own key ("uuid", "qx", window state kept outside the store...).
QVariant reg_read(const QString& name, const QVariant& def = {});
bool reg_write(const QString& name, const QVariant& value);
bool reg_remove(const QString& name);

// A deployment setting (hosts, keys, passwords, program paths): the value in registry.ini's
// [deploy] section when present, else the build default. Unknown names give an empty text.
QString deploy_setting(const QString& name);

}  // namespace plat
