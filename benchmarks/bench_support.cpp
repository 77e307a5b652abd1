#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/ppi.h"

namespace bench {

long rss_kb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

void report_percentiles(benchmark::State& state, std::vector<double> samples, const char* prefix) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    const size_t i = std::min(samples.size() - 1, size_t(q * double(samples.size() - 1) + 0.5));
    return samples[i];
  };
  const std::string p(prefix);
  state.counters[p + "median_ms"] = at(0.5);
  state.counters[p + "p99_ms"] = at(0.99);
  state.counters[p + "max_ms"] = samples.back();
  state.counters[p + "samples"] = double(samples.size());
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::yieldCurrentThread();
  }
  return true;
}

std::unique_ptr<QTemporaryDir> private_home() {
  auto home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vello-bench-XXXXXX"));
  if (!home->isValid()) return nullptr;
  const QString root = home->path();
  for (const char* sub : {"config", "data", "run", "home"}) QDir(root).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toLocal8Bit());
  qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
  return home;
}

namespace {

// Google Benchmark's CSV writer takes its columns from the first run it is given and aborts on
// a later run with a counter it has not seen, so programs whose benchmarks report different
// counters could not write CSV. This one hands it every run at once at the end: the columns
// are then every counter of every run, and a run without one leaves its cell empty.
class WholeCsvReporter : public benchmark::CSVReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override { m_runs.insert(m_runs.end(), runs.begin(), runs.end()); }
  void Finalize() override {
    if (!m_runs.empty()) benchmark::CSVReporter::ReportRuns(m_runs);
    m_runs.clear();
    benchmark::CSVReporter::Finalize();
  }

 private:
  std::vector<Run> m_runs;
};

// The value of "--NAME=VALUE" among the arguments, else of the environment variable that Google
// Benchmark reads for it (BENCHMARK_NAME in capitals), else empty.
std::string flag_value(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  std::string value;
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind(prefix, 0) == 0) value = a.substr(prefix.size()), given = true;  // the last one wins
  }
  if (given) return value;
  std::string env = name;
  std::transform(env.begin(), env.end(), env.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  const char* from_env = std::getenv(env.c_str());
  return from_env ? std::string(from_env) : std::string();
}

}  // namespace

int run(int argc, char** argv, const std::function<void()>& teardown) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();
  const auto home = private_home();
  if (!home) return 2;
  QApplication app(argc, argv);
  plat::set_ppi_override(96);
  // Read before Initialize takes the flags out of the arguments.
  const bool csv_display = flag_value(argc, argv, "benchmark_format") == "csv";
  const bool csv_file = !flag_value(argc, argv, "benchmark_out").empty() &&
                        flag_value(argc, argv, "benchmark_out_format") == "csv";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<WholeCsvReporter> display;
  std::unique_ptr<WholeCsvReporter> file;
  if (csv_display) display = std::make_unique<WholeCsvReporter>();
  if (csv_file) file = std::make_unique<WholeCsvReporter>();
  benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
  benchmark::Shutdown();
  if (teardown) teardown();
  return 0;
}

}  // namespace bench
