// Starting programs with an argument list (never through a shell).
#pragma once

#include <QString>
#include <QStringList>

namespace plat {

// Starts program with args and waits for it to end, at most timeout_ms (negative: no limit;
// on time-out the program is killed). Returns its exit code, or -1 when it could not be
// started, was killed or did not end normally.
int run_and_wait(const QString& program, const QStringList& args, int timeout_ms = -1);

// Starts program with args detached from this process; true when it started.
bool start_detached(const QString& program, const QStringList& args, const QString& work_dir = {});

}  // namespace plat
