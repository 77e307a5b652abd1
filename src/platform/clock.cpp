/*
 * Gives milliseconds from the steady clock, or from a replacement function while one is set.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>

namespace plat {

namespace {
std::mutex g_lock;
std::function<qint64()>& source() {
  static std::function<qint64()> s;
  return s;
}
}  // namespace

qint64 tick_count_ms() {
  {
    std::lock_guard guard(g_lock);
    // Called with g_lock held, so a replacement must not call either clock function itself.
    if (source()) return source()();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_tick_source(std::function<qint64()> s) {
  std::lock_guard guard(g_lock);
  source() = std::move(s);
}

}  // namespace plat
