// The program's one millisecond clock, monotonic, with a seam for tests.
#pragma once

#include <QtGlobal>
#include <functional>

namespace plat {

qint64 tick_count_ms();

// Tests replace the clock (an empty function restores the real one).
void set_tick_source(std::function<qint64()> source);

}  // namespace plat
