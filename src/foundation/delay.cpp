#include "foundation/delay.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <exception>

#include "foundation/thread.h"
#include "foundation/utils.h"

TznDelay::TznDelay() {
  // Created on first use, which may be on a worker: the timer must belong to the main thread.
  // It is made a child first, so that the move takes it along (a parent in another thread
  // would be refused, leaving a timer that the main thread cannot start).
  m_timer.setParent(this);
  if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
    moveToThread(app->thread());
  m_timer.set_interval(100);
  m_timer.set_on_timer([this] { timer_pass(); });
}

TznDelay::~TznDelay() {
  m_timer.setParent(nullptr);  // a member, not to be deleted by QObject
  m_runlist.clear();           // pending calls are freed without running
}

TznDelay& delay() {
  static TznDelay* instance = new TznDelay;  // lives until the process ends
  return *instance;
}

void TznDelay::run(QObject* context, std::function<void()> proc, qint64 after_ms) {
  run_keyed(context, {}, std::move(proc), after_ms);
}

void TznDelay::run_keyed(QObject* context, const MethodKey& key, std::function<void()> proc, qint64 after_ms) {
  if (!proc) return;
  TznThread::ensure_in_main_thread(context ? context : this, [this, context, key, proc = std::move(proc), after_ms] {
    Rec rec;
    rec.proc = proc;
    rec.has_context = context != nullptr;
    rec.context = context;
    rec.key = key;
    add(std::move(rec), after_ms);
  });
}

void TznDelay::add(Rec rec, qint64 after_ms) {
  if (m_disabled) return;  // dropped, not postponed
  rec.run_time = tick_count_ms() + after_ms;
  m_runlist.append(std::move(rec));
  if (!m_timer.is_active()) m_timer.start();
}

void TznDelay::cancel() {
  TznThread::ensure_in_main_thread(this, [this] {
    m_canceled = true;
    m_runlist.clear();
    m_canceled = false;
    m_timer.stop();
  });
}

void TznDelay::cancel_keyed(QObject* context, const MethodKey& key) {
  TznThread::ensure_in_main_thread(this, [this, context, key] {
    m_canceled = true;
    for (qsizetype i = 0; i < m_runlist.size(); ++i) {
      const Rec& r = m_runlist.at(i);
      if (r.has_context && r.context.data() == context && !r.key.isEmpty() && r.key == key) {
        m_runlist.removeAt(i);
        break;
      }
    }
    m_canceled = false;
    if (m_runlist.isEmpty()) m_timer.stop();
  });
}

void TznDelay::begin_disable() {
  TznThread::ensure_in_main_thread(this, [this] { m_disabled = true; });
}

void TznDelay::end_disable() {
  TznThread::ensure_in_main_thread(this, [this] { m_disabled = false; });
}

void TznDelay::timer_pass() {
  if (m_canceled || m_running || m_disabled) return;
  m_running = true;
  const qint64 now = tick_count_ms();
  // The count is re-read at every step: a call scheduled by a running call is examined in the
  // same pass, and a cancel() inside a call empties the list and so ends the walk.
  qsizetype i = 0;
  while (i < m_runlist.size()) {
    if (m_runlist.at(i).run_time > now) {
      ++i;
      continue;
    }
    Rec rec = m_runlist.takeAt(i);
    if (rec.has_context && !rec.context) continue;  // its owner is gone
    try {
      rec.proc();
    } catch (const std::exception& e) {
      qWarning("deferred call failed: %s", e.what());
    } catch (...) {
      qWarning("deferred call failed");
    }
  }
  if (m_runlist.isEmpty()) m_timer.stop();
  m_running = false;
}
