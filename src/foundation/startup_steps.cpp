/*
 * Keeps groups of awaited step names and logs a group's closing line once its list runs empty.
 * Expectations append groups and reports strike names off, both under one mutex. An atomic flag
 * mirrors whether groups remain, so reports made while nothing is awaited return without locking.
 */
#include "foundation/startup_steps.h"

#include <QElapsedTimer>
#include <QList>
#include <atomic>
#include <mutex>

// Info is off unless a logging rule turns it on.
Q_LOGGING_CATEGORY(lc_start, "vello.start", QtWarningMsg)

namespace {

struct TStartupGroup {
  QStringList pending;
  QString done_line;
};

std::mutex g_steps_lock;
QList<TStartupGroup> g_steps_groups;
QElapsedTimer g_steps_clock;
// Ticks long after the start tell their steps again and again: they only read this.
std::atomic<bool> g_steps_waiting{false};

}  // namespace

void expect_startup_steps(const QStringList& steps, const QString& done_line) {
  if (steps.isEmpty()) return;
  std::lock_guard guard(g_steps_lock);
  if (!g_steps_clock.isValid()) g_steps_clock.start();
  g_steps_groups.append({steps, done_line});
  g_steps_waiting = true;
}

void startup_step_done(const char* step) {
  if (!g_steps_waiting.load(std::memory_order_acquire)) return;
  std::lock_guard guard(g_steps_lock);
  const QLatin1String name(step);
  for (auto it = g_steps_groups.begin(); it != g_steps_groups.end(); ++it) {
    if (!it->pending.removeOne(name)) continue;
    const auto ms = static_cast<long long>(g_steps_clock.elapsed());
    qCInfo(lc_start, "step %s done after %lld ms", step, ms);
    if (it->pending.isEmpty()) {
      qCInfo(lc_start, "%s after %lld ms", qPrintable(it->done_line), ms);
      g_steps_groups.erase(it);
    }
    // One report strikes the name from the first group that holds it, not from later ones.
    // Stopping here also matters because erase has invalidated the iterator.
    break;
  }
  g_steps_waiting = !g_steps_groups.isEmpty();
}

bool startup_steps_pending() { return g_steps_waiting.load(); }
