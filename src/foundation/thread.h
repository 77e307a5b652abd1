// Worker threads and the hand-off of work to the main thread.
//
// Every hand-off names a context object that lives on the main thread: the call is queued to
// that object, so a call whose owner has been destroyed in the meantime is dropped instead of
// touching freed memory. A null context means the application object (the call then runs as
// long as the application exists).
//
// Workers are kept in a registry so that shut-down can wait for every running worker before it
// frees the objects the workers use (wait_for_all_workers).
#pragma once

#include <QObject>
#include <atomic>
#include <functional>

#include "foundation/types.h"

// A running worker as returned by TznThread::execute_in_thread. Callers keep the pointer as
// their "busy" mark and clear it in the termination callback; it must not be dereferenced.
class TznWorker;

class TznThread {
 public:
  TznThread() = delete;

  static bool is_in_main_thread();

  // Queues fn to the main thread; always asynchronous, also when called on the main thread.
  // A worker may name the context it was started with even after that context is destroyed
  // (fn is then dropped); any other context it names must stay alive until this returns.
  static void dispatch_to_main_thread(QObject* context, std::function<void()> fn);

  // On the main thread runs fn at once, before returning; elsewhere queues it like
  // dispatch_to_main_thread and returns at once.
  static void ensure_in_main_thread(QObject* context, std::function<void()> fn);

  // Runs fn on a new worker thread. When fn has returned, on_terminate_in_main_thread (may be
  // empty) runs on the main thread, queued to context (dropped when context is gone).
  // An exception leaving fn is caught and logged; the termination callback still runs.
  static TznWorker* execute_in_thread(std::function<void()> fn,
                                      std::function<void()> on_terminate_in_main_thread = {},
                                      QObject* context = nullptr);

  // Waits until no worker runs any more and joins their threads; timeout_ms < 0 waits without
  // limit. True when every worker has ended. Termination callbacks still queued run later, in
  // the event loop, as long as their context lives.
  static bool wait_for_all_workers(int timeout_ms = -1);

  // Number of workers whose fn has not returned yet.
  static int running_workers();

  // Shut-down asks long work (merges, imports) to end early; such work polls stop_requested()
  // between its steps and leaves the rest undone, as after an error.
  static void request_stop(bool stop = true);
  static bool stop_requested();
};

// Hand-offs through Qt's event queue are ordered by a lock inside Qt, which ThreadSanitizer
// builds cannot see (Qt itself is not instrumented). Code that posts work or data to another
// thread calls tsan_handoff_release() just before posting; the posted call runs
// tsan_handoff_acquire() first. This models the queue's lock faithfully (one lock for all
// posts), so the sanitizer checks everything else. Both do nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define VELLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELLO_TSAN 1
#endif
#endif
#ifdef VELLO_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline char g_tsan_event_queue;
inline void tsan_handoff_release() { __tsan_release(&g_tsan_event_queue); }
inline void tsan_handoff_acquire() { __tsan_acquire(&g_tsan_event_queue); }
#else
inline void tsan_handoff_release() {}
inline void tsan_handoff_acquire() {}
#endif

// The process-wide object in slot, made with `new T` at the first use from any thread. It is
// made without holding a lock, for objects whose making reads the store (whose lock the caller
// may hold, so a creation lock would be taken in both orders with it): threads that meet at the
// first use each make one, the first published is the only one used, the others are freed.
template <typename T>
T* made_once(std::atomic<T*>& slot) {
  if (T* made = slot.load(std::memory_order_acquire)) return made;
  T* fresh = new T();
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return expected;
}

// Empties target and appends a copy of every dictionary of source, in order.
void clone_dict_array(const TznDictArray& source, TznDictArray& target);
