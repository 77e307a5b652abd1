/*
 * Runs other programs through QProcess: either waiting for the exit code with all three standard
 * streams on the null device, or detached with only the input there.
 */
#include "platform/process.h"

#include <QProcess>

namespace plat {

int run_and_wait(const QString& program, const QStringList& args, int timeout_ms) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start();
  if (!p.waitForStarted(-1)) return -1;
  if (!p.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
    p.kill();
    // The kill only asks for the end; this wait collects the child before p is destroyed.
    p.waitForFinished(-1);
    return -1;
  }
  if (p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

bool start_detached(const QString& program, const QStringList& args, const QString& work_dir) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  if (!work_dir.isEmpty()) p.setWorkingDirectory(work_dir);
  p.setStandardInputFile(QProcess::nullDevice());
  return p.startDetached();
}

}  // namespace plat
