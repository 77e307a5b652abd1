// Helpers shared by the benchmarks.
#pragma once

#include <QFile>
#include <QList>

namespace bench {

// Resident memory of this process in kilobytes.
inline long rss_kb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

}  // namespace bench
