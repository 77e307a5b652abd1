/*
 * Holds the one listener pointer and a queue of setters asked for while there is none, both
 * guarded by g_lock; a setter runs only after that lock is released, so it may call back in here.
 */
#include "store/sync_requests.h"

#include <QList>
#include <mutex>

namespace {
std::mutex g_lock;
IznSyncRequests* g_listener = nullptr;
QList<TznSyncSetter> g_pending;
}  // namespace

IznSyncRequests* sync_requests() {
  std::lock_guard guard(g_lock);
  return g_listener;
}

void set_sync_requests(IznSyncRequests* listener) {
  QList<TznSyncSetter> pending;
  {
    std::lock_guard guard(g_lock);
    g_listener = listener;
    if (listener) pending.swap(g_pending);
  }
  // Outside the lock: a setter may take the store's lock, and workers of the store may ask.
  for (const TznSyncSetter setter : pending) (listener->*setter)();
}

void request_sync(TznSyncSetter setter) {
  IznSyncRequests* listener = nullptr;
  {
    std::lock_guard guard(g_lock);
    listener = g_listener;
    if (!listener) {
      // Keeps the order of first requests and drops repeats: A, B, A is replayed as A, B.
      if (setter != &IznSyncRequests::set_should_terminate && !g_pending.contains(setter)) g_pending.append(setter);
      return;
    }
  }
  (listener->*setter)();
}

void clear_pending_sync_requests() {
  std::lock_guard guard(g_lock);
  g_pending.clear();
}
