#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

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

int run(int argc, char** argv, const std::function<void()>& teardown) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();
  const auto home = private_home();
  if (!home) return 2;
  QApplication app(argc, argv);
  plat::set_ppi_override(96);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (teardown) teardown();
  return 0;
}

}  // namespace bench
