#include "common/test_support.h"

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

QString test_root() { return QString::fromLocal8Bit(qgetenv("VELLO_TEST_ROOT")); }
QString binary_dir() { return QStringLiteral(VELLO_BINARY_DIR); }
QString source_dir() { return QStringLiteral(VELLO_SOURCE_DIR); }

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeout_ms) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

QString packed_zeros(qint64 bytes) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  static const QByteArray zeros(1 << 20, '\0');
  QByteArray gz;
  char buf[1 << 16];
  for (qint64 left = bytes; left >= 0;) {
    const qint64 n = std::min<qint64>(left, zeros.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    zs.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof(buf);
      deflate(&zs, flush);
      gz.append(buf, static_cast<qsizetype>(sizeof(buf) - zs.avail_out));
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&zs);
  return QString::fromLatin1(gz.toBase64());
}

qint64 peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<qint64>(u.ru_maxrss) * 1024;
}

}  // namespace testsupport
