/*
 * Runs many interface timers off one list and one clock. Arming a timer gives it a due time and
 * puts it on the driver's list, and changes to that list re-aim a single-shot QTimer at the
 * earliest due time. Its timeout fires what is due, and each fired timer gets its next due time
 * before its handler runs. In virtual mode that QTimer stays stopped: advance moves a stored clock
 * from one due time to the next, so handlers run without real waiting.
 */
#include "foundation/ui/timer_driver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace {

std::atomic<qint64> g_virtual_now{0};

bool on_main_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

// ---------------------------------------------------------------- TznUiTimer

TznUiTimer::TznUiTimer(QObject* parent, int interval_ms) : QObject(parent), m_interval(interval_ms) {}

TznUiTimer::~TznUiTimer() {
  // The driver's list holds plain pointers, so an enabled timer must leave it before its memory
  // goes.
  if (m_enabled) ui_timers().remove(this);
}

void TznUiTimer::set_interval(int ms) {
  if (ms == m_interval) return;
  m_interval = ms;
  // The new interval counts in full from now; time already elapsed is dropped.
  if (m_enabled) arm();
}

void TznUiTimer::set_enabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  if (enabled)
    arm();
  else
    ui_timers().remove(this);
}

void TznUiTimer::arm() {
  if (!on_main_thread()) {
    qWarning("TznUiTimer armed outside the main thread; ignored");
    // Cleared so that a later set_enabled(true) on the main thread is not taken for no change.
    m_enabled = false;
    return;
  }
  TznTimerDriver& d = ui_timers();
  // Keeps a timer on the list at most once, since remove takes out a single entry.
  d.remove(this);
  if (m_interval <= 0) return;  // enabled, but a timer without interval never fires
  m_due = d.now() + m_interval;
  d.add(this);
}

// ---------------------------------------------------------------- TznTimerDriver

TznTimerDriver& ui_timers() {
  static TznTimerDriver* instance = new TznTimerDriver;  // lives until the process ends
  return *instance;
}

qint64 TznTimerDriver::now() const {
  if (m_virtual) return g_virtual_now.load();
  // Real timers keep real time even while a test has frozen tick_count_ms() for the code
  // it checks, as window timers do.
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TznTimerDriver::add(TznUiTimer* t) {
  // Breaks ties: of timers due at the same millisecond, the lowest number fires first.
  t->m_seq = ++m_seq;
  m_armed.append(t);
  rearm_wakeup();
}

void TznTimerDriver::remove(TznUiTimer* t) {
  if (m_armed.removeOne(t)) rearm_wakeup();
}

qint64 TznTimerDriver::next_due() const {
  qint64 best = 0;
  for (const TznUiTimer* t : m_armed)
    if (!t->m_firing && (best == 0 || t->m_due < best)) best = t->m_due;
  return best;
}

TznUiTimer* TznTimerDriver::earliest(qint64 until) const {
  TznUiTimer* best = nullptr;
  for (TznUiTimer* t : m_armed) {
    // A handler that pumps events or advances time must not be entered again by its own timer.
    if (t->m_firing || t->m_due > until) continue;
    if (!best || t->m_due < best->m_due || (t->m_due == best->m_due && t->m_seq < best->m_seq)) best = t;
  }
  return best;
}

void TznTimerDriver::fire(TznUiTimer* t) {
  // With an interval of 100 and a due time of 1000, firing at 1350 makes the next due time 1450.
  const qint64 at = now();
  // The next due time is set before the handler runs, so that the handler may stop or
  // restart the timer. A timer that fell behind (a nested pump ran past it) does not catch up:
  // it fires once and counts its next interval from then, as a window timer does.
  t->m_due = at + t->m_interval;
  t->m_seq = ++m_seq;
  t->m_firing = true;
  QPointer<TznUiTimer> alive(t);
  std::function<void()> handler = t->m_handler;  // the handler may destroy the timer
  rearm_wakeup();
  if (handler) handler();
  if (alive) {
    alive->m_firing = false;
    // next_due skipped this timer while it was firing, so the wake-up must be worked out again.
    rearm_wakeup();
  }
}

void TznTimerDriver::fire_due(qint64 until) {
  if (m_virtual) {
    while (TznUiTimer* t = earliest(until)) {
      // The clock only moves forward: an overdue timer fires at the present time.
      if (t->m_due > g_virtual_now.load()) g_virtual_now.store(t->m_due);
      fire(t);
      // Events the handler posted are delivered at this virtual time, before the next timer moves
      // the clock.
      QCoreApplication::sendPostedEvents();
    }
    return;
  }
  // Real time: every timer due now fires once, earliest first.
  QList<QPointer<TznUiTimer>> due;
  QList<TznUiTimer*> sorted;
  for (TznUiTimer* t : m_armed)
    if (!t->m_firing && t->m_due <= until) sorted.append(t);
  std::sort(sorted.begin(), sorted.end(), [](const TznUiTimer* a, const TznUiTimer* b) {
    return a->m_due != b->m_due ? a->m_due < b->m_due : a->m_seq < b->m_seq;
  });
  for (TznUiTimer* t : sorted) due.append(t);
  for (const QPointer<TznUiTimer>& t : due) {
    // An earlier handler may have destroyed, stopped or restarted this timer, or a nested loop may
    // be firing it.
    if (!t || !m_armed.contains(t.data()) || t->m_firing || t->m_due > until) continue;
    fire(t.data());
  }
  rearm_wakeup();
}

void TznTimerDriver::rearm_wakeup() {
  if (m_virtual) {
    if (m_wakeup) m_wakeup->stop();
    return;
  }
  const qint64 due = next_due();
  if (due == 0) {
    if (m_wakeup) m_wakeup->stop();
    return;
  }
  if (!m_wakeup) {
    if (!on_main_thread()) return;
    m_wakeup = new QTimer;
    m_wakeup->setSingleShot(true);
    m_wakeup->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_wakeup, &QTimer::timeout, [this] { fire_due(now()); });
  }
  // Overdue timers give 0. A wait beyond a day is cut to one day; that wake-up fires nothing and
  // sets the next.
  m_wakeup->start(static_cast<int>(std::clamp<qint64>(due - now(), 0, 24 * 3600 * 1000)));
}

void TznTimerDriver::advance(qint64 ms) {
  if (ms < 0) ms = 0;
  if (!m_virtual) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
    return;
  }
  const qint64 target = g_virtual_now.load() + ms;
  QCoreApplication::sendPostedEvents();
  fire_due(target);
  // A handler may itself have advanced the clock past the target, which must not set it back.
  if (g_virtual_now.load() < target) g_virtual_now.store(target);
}

bool TznTimerDriver::advance_to_next(qint64 limit_ms) {
  const qint64 due = next_due();
  if (due == 0 || due - now() > limit_ms) return false;
  advance(std::max<qint64>(0, due - now()));
  return true;
}

// Repeating timers stay armed after firing, so true needs handlers that stop them; otherwise the
// limit ends the loop.
bool TznTimerDriver::finish(qint64 limit_ms) {
  const qint64 end = now() + limit_ms;
  while (true) {
    const qint64 due = next_due();
    if (due == 0) return true;
    if (due > end) {
      if (m_virtual && now() < end) advance(end - now());
      return false;
    }
    if (m_virtual)
      advance(std::max<qint64>(0, due - now()));
    else
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void TznTimerDriver::pump_once() {
  if (m_virtual) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    advance(pump_tick_ms);
  } else {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void TznTimerDriver::set_virtual(bool on, qint64 start_ms) {
  if (on) {
    g_virtual_now.store(start_ms);
    m_virtual = true;
    plat::set_tick_source([] { return g_virtual_now.load(); });
  } else {
    m_virtual = false;
    plat::set_tick_source({});
  }
  // Armed timers keep their intervals, counted from the new clock's now.
  const qint64 at = now();
  for (TznUiTimer* t : m_armed) t->m_due = at + t->m_interval;
  rearm_wakeup();
}

// ---------------------------------------------------------------- TznVirtualTime

TznVirtualTime::TznVirtualTime(qint64 start_ms) { ui_timers().set_virtual(true, start_ms); }

// Returns to real time whatever the mode was before, so an inner instance also ends an outer one's
// virtual time.
TznVirtualTime::~TznVirtualTime() { ui_timers().set_virtual(false, 0); }
