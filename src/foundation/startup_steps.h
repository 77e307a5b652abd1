// The end of the start-up's own work: the first folder tree and sheet list, the library's
// upgrade; apart from it, the end of the first sync passes, which the sync's timer starts a
// tick after the window. Each step is told once when it ends (or fails); when the last one of a
// group has, its line is logged. Reported in the logging category "vello.start", off by
// default:
//   QT_LOGGING_RULES="vello.start.info=true"
// prints a line per step and the group's line (e.g. "start-up work done") after its last one.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lc_start)

// Names a group of steps still to come and the line logged when all have ended; called before
// any of them can end. A step never named is ignored (tests and tools name none).
void expect_startup_steps(const QStringList& steps, const QString& done_line);

// From any thread. A step not expected, or told again, changes nothing.
void startup_step_done(const char* step);

// True while some named step has not ended.
bool startup_steps_pending();
