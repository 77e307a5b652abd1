#include "common/test_support.h"

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#if defined(__SANITIZE_ADDRESS__)
#define VELLO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLO_TEST_ASAN 1
#endif
#endif
#ifdef VELLO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace testsupport {

QString test_root() { return QString::fromLocal8Bit(qgetenv("VELLO_TEST_ROOT")); }
QString binary_dir() { return QStringLiteral(VELLO_BINARY_DIR); }
QString source_dir() { return QStringLiteral(VELLO_SOURCE_DIR); }

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    QElapsedTimer call;
    call.start();
    if (pred()) return true;
    if (t.elapsed() > timeout_ms) return pred();
    // A predicate that asks another process (a query through the sqlcipher command, a screen
    // shot) keeps a core busy while it runs: the next try waits twice as long as this one took
    // (a quarter second at most), so that a long wait does not turn into a busy loop. Cheap
    // predicates are still tried every few milliseconds.
    const qint64 pause = std::clamp<qint64>(2 * call.elapsed(), 2, 250);
    QElapsedTimer gap;
    gap.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    } while (gap.elapsed() < pause);
  }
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

#ifdef VELLO_TEST_ASAN
namespace {

// Live heap bytes, counted from the hooks' installation (blocks older than that may make it
// negative: only rises are read), and their highest level since the last meter started.
std::atomic<qint64> g_live{0};
std::atomic<qint64> g_peak{0};

void on_malloc(const volatile void*, size_t size) {
  const qint64 now = g_live.fetch_add(static_cast<qint64>(size)) + static_cast<qint64>(size);
  qint64 peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void on_free(const volatile void* ptr) {
  if (ptr) g_live.fetch_sub(static_cast<qint64>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))));
}

}  // namespace

MemoryRise::MemoryRise() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  (void)installed;
  m_start = g_live.load();
  g_peak.store(m_start);
}

qint64 MemoryRise::bytes() const { return g_peak.load() - m_start; }
#else
namespace {

qint64 peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<qint64>(u.ru_maxrss) * 1024;
}

}  // namespace

MemoryRise::MemoryRise() : m_start(peak_rss_bytes()) {}
qint64 MemoryRise::bytes() const { return peak_rss_bytes() - m_start; }
#endif

}  // namespace testsupport
