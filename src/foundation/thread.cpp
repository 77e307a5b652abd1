#include "foundation/thread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace {

const std::thread::id g_first_thread = std::this_thread::get_id();  // static init runs on main

QObject* main_context(QObject* context) { return context ? context : QCoreApplication::instance(); }

// Workers by id. A worker marks itself done when its fn has returned; the thread objects of
// done workers are joined lazily (at the next start or in wait_for_all_workers).
struct Registry {
  std::mutex lock;
  std::condition_variable changed;
  std::map<quint64, std::thread> threads;
  std::map<quint64, bool> done;
  quint64 next_id = 1;
  int running = 0;

  // A std::thread still joinable at destruction would end the process; at exit, finished
  // workers are joined and any still running are left to the exit.
  ~Registry() {
    for (auto& [id, t] : threads) {
      if (!t.joinable()) continue;
      if (done[id]) t.join();
      else t.detach();
    }
  }

  // Joins the threads of finished workers; called with the lock held, releases it while joining.
  void reap(std::unique_lock<std::mutex>& held) {
    std::vector<std::thread> finished;
    for (auto it = done.begin(); it != done.end();) {
      if (!it->second) {
        ++it;
        continue;
      }
      auto th = threads.find(it->first);
      if (th != threads.end()) {
        finished.push_back(std::move(th->second));
        threads.erase(th);
      }
      it = done.erase(it);
    }
    held.unlock();
    for (std::thread& t : finished)
      if (t.joinable()) t.join();
    held.lock();
  }
};

// The context a worker was started with, and the guard taken on it then (on the thread that
// started the worker, where the context was known to exist). A worker hands work back to that
// context through this guard: the context may be destroyed on the main thread at any moment, so
// the worker must never touch the object itself, not even to take a guard on it.
thread_local QObject* t_worker_context = nullptr;  // compared, never dereferenced
thread_local const QPointer<QObject>* t_worker_guard = nullptr;

// Stop requests of shut-down, polled by long work.
std::atomic<bool> g_stop_requested{false};

QPointer<QObject> guard_for(QObject* ctx) {
  if (t_worker_guard && ctx == t_worker_context) return *t_worker_guard;
  // On the main thread the context cannot be destroyed under us; elsewhere the caller keeps
  // any other context alive until this returns.
  return QPointer<QObject>(ctx);
}

// Queues fn to the main thread, to run only if ctx still exists then. The guard is checked on
// the main thread, where contexts are destroyed, so the check cannot race the destruction.
void queue_guarded(QObject* ctx, std::function<void()> fn) {
  QPointer<QObject> guard = guard_for(ctx);
  QObject* target = QCoreApplication::instance() ? QCoreApplication::instance() : guard.data();
  if (!target) return;
  tsan_handoff_release();
  QMetaObject::invokeMethod(
      target, [guard = std::move(guard), fn = std::move(fn)] {
        tsan_handoff_acquire();
        if (guard) fn();
      },
      Qt::QueuedConnection);
}

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool TznThread::is_in_main_thread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == g_first_thread;
}

void TznThread::dispatch_to_main_thread(QObject* context, std::function<void()> fn) {
  QObject* ctx = main_context(context);
  if (!ctx || !fn) return;
  // Only the main thread may look at the context: on a worker it may already be gone.
  Q_ASSERT(!QCoreApplication::instance() || !is_in_main_thread() ||
           ctx->thread() == QCoreApplication::instance()->thread());
  queue_guarded(ctx, std::move(fn));
}

void TznThread::ensure_in_main_thread(QObject* context, std::function<void()> fn) {
  if (!fn) return;
  if (is_in_main_thread()) {
    fn();
    return;
  }
  dispatch_to_main_thread(context, std::move(fn));
}

TznWorker* TznThread::execute_in_thread(std::function<void()> fn, std::function<void()> on_terminate,
                                        QObject* context) {
  Registry& r = registry();
  std::unique_lock held(r.lock);
  r.reap(held);
  const quint64 id = r.next_id++;
  r.done[id] = false;
  ++r.running;
  // The guard is taken now, while the context surely exists; the worker may outlive it.
  QObject* const raw_ctx = main_context(context);
  const QPointer<QObject> ctx(raw_ctx);
  r.threads.emplace(id, std::thread([id, raw_ctx, ctx, fn = std::move(fn), on_terminate = std::move(on_terminate)] {
    t_worker_context = raw_ctx;
    t_worker_guard = &ctx;
    try {
      if (fn) fn();
    } catch (const std::exception& e) {
      qWarning("worker %llu ended with an error: %s", static_cast<unsigned long long>(id), e.what());
    } catch (...) {
      qWarning("worker %llu ended with an unknown error", static_cast<unsigned long long>(id));
    }
    Registry& reg = registry();
    {
      // Queue the termination first: once the worker counts as done, shut-down may free ctx.
      std::lock_guard guard(reg.lock);
      if (on_terminate && QCoreApplication::instance()) {
        tsan_handoff_release();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ctx, on_terminate] {
              tsan_handoff_acquire();
              if (ctx) on_terminate();
            },
            Qt::QueuedConnection);
      }
      reg.done[id] = true;
      --reg.running;
    }
    reg.changed.notify_all();
  }));
  // The id doubles as an opaque, non-null handle.
  return reinterpret_cast<TznWorker*>(static_cast<quintptr>(id));
}

void TznThread::request_stop(bool stop) { g_stop_requested.store(stop); }

bool TznThread::stop_requested() { return g_stop_requested.load(); }

bool TznThread::wait_for_all_workers(int timeout_ms) {
  Registry& r = registry();
  std::unique_lock held(r.lock);
  bool all_done = true;
  if (timeout_ms < 0) {
    r.changed.wait(held, [&r] { return r.running == 0; });
  } else {
    all_done = r.changed.wait_for(held, std::chrono::milliseconds(timeout_ms), [&r] { return r.running == 0; });
  }
  r.reap(held);
  return all_done;
}

int TznThread::running_workers() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return r.running;
}

void clone_dict_array(const TznDictArray& source, TznDictArray& target) {
  target.clear();
  target.reserve(source.size());
  for (const TznStringDict& d : source) target.append(TznStringDict(d));
}
