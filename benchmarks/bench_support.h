// Helpers shared by the benchmarks.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace benchmark {
class State;
}

namespace bench {

// Resident memory of this process in kilobytes.
long rss_kb();

// The median and the 99th percentile of samples (milliseconds), as counters of the state.
void report_percentiles(benchmark::State& state, std::vector<double> samples_ms, const char* prefix = "");

// Pumps the event loop until pred() is true or timeout_ms passes; answers pred().
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 60000);

// The seed of every generated input.
inline constexpr unsigned kSeed = 1;

// Points the configuration, data, runtime and home folders of this process at a new private
// folder (removed when the answer is destroyed); null when it cannot be made.
std::unique_ptr<QTemporaryDir> private_home();

// main() of every benchmark program: a private, empty home (configuration, store, runtime
// folder), the offscreen platform at 96 PPI, then Google Benchmark.
// `teardown` runs after the benchmarks, while the application still exists.
int run(int argc, char** argv, const std::function<void()>& teardown = {});

}  // namespace bench
