// The program's folders on this platform. Every folder result ends with "/".
#pragma once

#include <QString>

namespace plat {

QString config_dir();     // $XDG_CONFIG_HOME/vello/
QString data_home();      // $XDG_DATA_HOME/ (~/.local/share/)
QString documents_dir();  // the user's documents folder
QString runtime_dir();    // $XDG_RUNTIME_DIR/vello/, else a private folder under the temp folder
QString private_temp_dir();  // a 0700 folder of this user under the system temp folder
// For both: a folder that is not private to this user, or lies in a folder another user
// controls, is never used; "run/" or "tmp/" under the 0700 data folder stands in for it.
QString exe_dir();        // folder of the running program file

// Creates the folder (and missing parents) and makes it 0700; refuses a folder that exists
// but is not owned by this user or is a symbolic link.
bool ensure_private_dir(const QString& dir);

}  // namespace plat
