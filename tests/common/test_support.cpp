#include "common/test_support.h"

#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "cloud/alpha_form.h"
#include "cloud/analytics.h"
#include "cloud/api_caller.h"
#include "cloud/api_engine.h"
#include "cloud/api_scheduler.h"
#include "common/test_cloud.h"
#include "export/publishing.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "mindmap/mindmap_style_form.h"
#include "platform/browser/browser_process.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/ppi.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "shell/library/edit_group_form.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/sync_requests.h"
#include "store/user_mgr.h"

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

bool under_address_sanitizer() {
#ifdef VELLO_TEST_ASAN
  return true;
#else
  return false;
#endif
}
QString binary_dir() { return QStringLiteral(VELLO_BINARY_DIR); }
QString source_dir() { return QStringLiteral(VELLO_SOURCE_DIR); }

void point_hosts_at_loopback() {
  // Programs started by the tests never reach an outside host (the sign-in screen, for one,
  // loads its pages as soon as it exists): nothing listens here. Tests point what they use at
  // their own fakes.
  for (const char* host : {"analytics_base", "api_base", "share_api_base", "share_site_base", "wechat_address",
                           "apple_auth_address", "privacy_page", "website"})
    set_deploy_setting(QString::fromLatin1(host), QStringLiteral("https://127.0.0.1:1"));
}

void reset_process_state() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // In the order of the program's own shut-down: what sends and what runs on workers first.
  free_tracking();
  wait_for_countly_thread();
  free_api_scheduler();
  TznThread::wait_for_all_workers(10000);
  TznThread::request_stop(false);  // a shut-down test asks long work to stop for good
  if (plat::TznBrowserProcess* browser = plat::TznBrowserProcess::existing()) browser->shutdown();
  free_edit_mindmap_node_form();
  free_select_style_form();
  free_qrcode_form();
  free_edit_group_form();
  free_alpha_form();
  free_sheet_model();
  free_group_tree();
  free_navi_mgr();
  free_api_caller();
  TznAPICallerEngine::forget_last_result();
  free_user_mgr();
  free_option();
  free_theme_mgr();
  free_colors();
  free_images();
  free_lang_res();
  free_db();
  free_sqlite_library();
  allow_db_reopen();
  set_sync_requests(nullptr);
  clear_pending_sync_requests();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // What tests wrote into the root goes with the folders; the runtime and temp folders stay.
  const QDir root(test_root());
  for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.fileName() == QLatin1String("run") || entry.fileName() == QLatin1String("tmp")) continue;
    if (entry.isDir() && !entry.isSymLink())
      QDir(entry.filePath()).removeRecursively();
    else
      QFile::remove(entry.filePath());
  }
  for (const char* sub : {"config", "data", "home"}) root.mkpath(QLatin1String(sub));
  point_hosts_at_loopback();
  plat::release_instance_locks();
  plat::set_tick_source({});
  plat::set_ppi_override(96);
}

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

std::unique_ptr<QProcess> start_offscreen_vello(int wait_ms) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p->setProcessEnvironment(env);
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->start(binary_dir() + QStringLiteral("/vello"), {});
  EXPECT_TRUE(p->waitForStarted(wait_ms));
  return p;
}

}  // namespace testsupport
