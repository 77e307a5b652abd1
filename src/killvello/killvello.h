// The instance control program: "/run" starts the main program that lies beside this one;
// anything else asks every running main program of this user to quit and waits briefly.
//
// Started by root (an installer, an updater, sudo or pkexec), the program first becomes the
// user who invoked it (SUDO_UID, else PKEXEC_UID) with that user's groups; without such a user
// it starts nothing and only asks root's own instances to quit. The GUI never runs as root.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

enum class TznKillMode { run, quit };

// args: the arguments after the program name. Exactly one, equal to "/run": run mode.
TznKillMode killvello_mode(const QStringList& args);

struct TznInvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  QByteArray name;
  QByteArray home;
  QByteArray shell;
};

// The non-root user named by SUDO_UID (else PKEXEC_UID) that exists in the user database.
std::optional<TznInvokingUser> invoking_user(const QProcessEnvironment& env);

// Becomes that user for good (groups, gid, uid) and sets HOME, USER, LOGNAME, SHELL and
// XDG_RUNTIME_DIR to theirs. False when any step failed (the caller must then start nothing).
bool drop_to_user(const TznInvokingUser& user);

// Starts exe_dir + "vello" with no arguments, detached. False when it could not be started.
bool killvello_start_main_program(const QString& exe_dir);

// Sends "quit" on the channel and waits: up to 2000 ms (probes every 100 ms) for the
// single-instance lock "vello" to be free, then settle_ms more.
void killvello_quit(int settle_ms = 1000);

// The whole program; always 0.
int killvello_main(const QStringList& args);
