#include "killvello/killvello.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <vector>

#include "foundation/ipc.h"
#include "foundation/utils.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process.h"

TznKillMode killvello_mode(const QStringList& args) {
  return args.size() == 1 && args.first() == QLatin1String("/run") ? TznKillMode::run : TznKillMode::quit;
}

std::optional<TznInvokingUser> invoking_user(const QProcessEnvironment& env) {
  for (const char* var : {"SUDO_UID", "PKEXEC_UID"}) {
    const QString text = env.value(QLatin1String(var));
    if (text.isEmpty()) continue;
    bool ok = false;
    const qulonglong uid = text.toULongLong(&ok);
    if (!ok || uid == 0 || uid > 0x7fffffffULL) return std::nullopt;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    TznInvokingUser u;
    u.uid = found->pw_uid;
    u.gid = found->pw_gid;
    u.name = found->pw_name;
    u.home = found->pw_dir;
    u.shell = found->pw_shell;
    return u;
  }
  return std::nullopt;
}

bool drop_to_user(const TznInvokingUser& u) {
  if (u.uid == 0) return false;
  if (initgroups(u.name.constData(), u.gid) != 0) return false;
  if (setgid(u.gid) != 0 || setuid(u.uid) != 0) return false;
  if (setuid(0) == 0) return false;  // root must be gone for good
  qputenv("HOME", u.home);
  qputenv("USER", u.name);
  qputenv("LOGNAME", u.name);
  qputenv("SHELL", u.shell);
  // The user's session folder, when it is theirs; else the per-user folder under the temp
  // folder is used (see plat::runtime_dir).
  const QByteArray run = "/run/user/" + QByteArray::number(u.uid);
  struct stat st {};
  if (stat(run.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == u.uid) qputenv("XDG_RUNTIME_DIR", run);
  else qunsetenv("XDG_RUNTIME_DIR");
  return true;
}

bool killvello_start_main_program(const QString& exe_dir) {
  const QString program = exe_dir + QStringLiteral("vello");
  if (!QFile::exists(program)) return false;
  return plat::start_detached(program, {});
}

void killvello_quit(int settle_ms) {
  {
    TznIPC ipc;
    ipc.set_ipc_name(QStringLiteral("VELLOWINIPC"));
    // Returns when every running instance has handled "quit", that is closed its main window.
    ipc.send_text_message(QStringLiteral("quit"));
  }
  // Their shut-down may still run; give it up to 2 s to release the single-instance lock.
  for (int probe = 0; probe < 20; ++probe) {
    if (!library_lock_held() && !plat::instance_lock_held(QStringLiteral("vello"))) break;
    QThread::msleep(100);
  }
  QThread::msleep(static_cast<unsigned long>(settle_ms));
}

int killvello_main(const QStringList& args) {
  const TznKillMode mode = killvello_mode(args);
  // Capture the program folder before any change of user.
  const QString exe_dir = plat::exe_dir();
  if (geteuid() == 0) {
    const std::optional<TznInvokingUser> user = invoking_user(QProcessEnvironment::systemEnvironment());
    if (user) {
      if (!drop_to_user(*user)) return 0;
    } else if (mode == TznKillMode::run) {
      return 0;  // never start the GUI as root
    }
  }
  if (mode == TznKillMode::run) killvello_start_main_program(exe_dir);
  else killvello_quit();
  return 0;
}
