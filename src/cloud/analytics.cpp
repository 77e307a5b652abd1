#include "cloud/analytics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/https_setup.h"
#include "foundation/text_utils.h"
#include "foundation/utils.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/user_mgr.h"

namespace {

constexpr qint64 kRetryWaitMs = 30000;  // after a failed send
constexpr qint64 kIdleWaitMs = 15000;   // when nothing is queued
constexpr qint64 kSentWaitMs = 500;     // between two sends
// The service's answer is not read: a longer one is cut here (the row still counts as sent),
// so a runaway answer takes neither memory nor the sender's time.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
// Shut-down waits for the last request at most this long: longer than the request's own
// connect limit, so only a service that keeps trickling an answer is cut off.
constexpr qint64 kShutdownWaitMs = 65000;

const QString kBeginSession = QStringLiteral("begin_session");
const QString kEndSession = QStringLiteral("end_session");

std::atomic<int> g_wait_step_ms{1000};
std::atomic<qint64> g_waiting_for{0};

// The running sender. Written by the thread that starts it and cleared by the sender when it
// ends; the lock keeps a request to stop from reaching a sender that has just freed itself.
std::mutex g_thread_lock;
TznCountlyThread* g_thread = nullptr;

TznTracking* g_tracking = nullptr;

QString enc(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// The name of the user's interface language as the system shows it, "English (United States)".
QString locale_display_name() {
  const QLocale l = QLocale::system();
  QString name = QLocale::languageToString(l.language());
  if (l.territory() != QLocale::AnyTerritory) name += QStringLiteral(" (%1)").arg(QLocale::territoryToString(l.territory()));
  return name;
}

// JSON with every character below 32 and above 127 escaped.
QString ascii_json(const nlohmann::ordered_json& value) {
  return QString::fromStdString(value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

// ---------------------------------------------------------------- sender

TznCountlyThread::TznCountlyThread(const QString& urlstr, const QString& appkey, const QString& device_id)
    : m_urlstr(urlstr), m_appkey(appkey), m_device_id(device_id) {}

void TznCountlyThread::set_wait_step_ms(int ms) { g_wait_step_ms = std::max(1, ms); }
qint64 TznCountlyThread::waiting_for_ms() { return g_waiting_for.load(); }

void TznCountlyThread::start() {
  std::thread([this] { execute(); }).detach();
}

void TznCountlyThread::terminate() {
  {
    std::lock_guard g(m_mutex);
    m_terminated = true;
  }
  m_wake.notify_all();
}

void TznCountlyThread::abort_request() { m_abort = true; }

bool TznCountlyThread::wait_ms(qint64 ms) {
  const qint64 deadline = plat::tick_count_ms() + ms;
  g_waiting_for = ms;
  std::unique_lock lock(m_mutex);
  while (!m_terminated) {
    const qint64 left = deadline - plat::tick_count_ms();
    if (left <= 0) break;
    // In steps: the clock may be one that tests move.
    m_wake.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, g_wait_step_ms.load())));
  }
  g_waiting_for = 0;
  return !m_terminated;
}

void TznCountlyThread::execute() {
  bool last_ok = true;
  for (;;) {
    {
      std::lock_guard g(m_mutex);
      if (m_terminated) break;
    }
    if (!last_ok && !wait_ms(kRetryWaitMs)) break;
    QString event;
    double sum = 0;
    int timestamp = 0;
    const int id = db()->countly_process_event(event, sum, timestamp);
    if (id < 0) {
      if (!wait_ms(kIdleWaitMs)) break;
      continue;
    }
    last_ok = send_row(event, sum, timestamp);
    if (!last_ok) continue;
    db()->countly_processed_event(id);
    if (!wait_ms(kSentWaitMs)) break;
  }
  // The session's end goes out now when it is next in line; everything else waits for the next
  // run, and so does the end when the service did not answer.
  if (last_ok) {
    QString event;
    double sum = 0;
    int timestamp = 0;
    const int id = db()->countly_process_event(event, sum, timestamp);
    if (id >= 0 && event == kEndSession && send_end_session(timestamp)) db()->countly_processed_event(id);
  }
  {
    std::lock_guard g(g_thread_lock);
    if (g_thread == this) g_thread = nullptr;
  }
  delete this;
}

bool TznCountlyThread::send_row(const QString& event, double sum, int timestamp) {
  if (event == kBeginSession) return send_begin_session(timestamp);
  if (event == kEndSession) return send_end_session(timestamp);
  return send_event(event, sum, timestamp);
}

bool TznCountlyThread::send_begin_session(int timestamp) {
  nlohmann::ordered_json metrics;
  metrics["_os"] = "Linux";
  metrics["_os_version"] = QSysInfo::prettyProductName().toStdString();
  metrics["_app_version"] = get_product_version().toStdString();
  metrics["_locale"] = locale_display_name().toStdString();
  return send_request(m_urlstr + QStringLiteral("/i?begin_session=1&session_duration=86400&app_key=") + enc(m_appkey) +
                      QStringLiteral("&device_id=") + enc(m_device_id) + QStringLiteral("&metrics=") +
                      enc(ascii_json(metrics)) + QStringLiteral("&timestamp=") + QString::number(timestamp));
}

bool TznCountlyThread::send_end_session(int timestamp) {
  return send_request(m_urlstr + QStringLiteral("/i?end_session=1&app_key=") + enc(m_appkey) +
                      QStringLiteral("&device_id=") + enc(m_device_id) + QStringLiteral("&timestamp=") +
                      QString::number(timestamp));
}

bool TznCountlyThread::send_event(const QString& key, double sum, int timestamp) {
  nlohmann::ordered_json e;
  e["count"] = 1;
  e["key"] = key.toStdString();
  e["timestamp"] = timestamp;
  if (sum > 0) e["sum"] = sum;
  const nlohmann::ordered_json events = nlohmann::ordered_json::array({e});
  return send_request(m_urlstr + QStringLiteral("/i?app_key=") + enc(m_appkey) + QStringLiteral("&device_id=") +
                      enc(m_device_id) + QStringLiteral("&timestamp=") + QString::number(timestamp) +
                      QStringLiteral("&events=") + enc(ascii_json(events)));
}

bool TznCountlyThread::send_request(const QString& url) {
  return https_get_status_only(url, "Vello/WIN", kMaxAnswerBytes, &m_abort);
}

// ---------------------------------------------------------------- session

TznCountly::TznCountly(const QString& urlstr, const QString& appkey, const QString& device_id)
    : m_session_id(new_guid_string()), m_off(urlstr.trimmed().isEmpty()) {
  // Without an analytics service nothing is queued and nothing is sent.
  if (m_off) return;
  event(kBeginSession);
  auto* sender = new TznCountlyThread(urlstr, appkey, device_id);
  {
    std::lock_guard g(g_thread_lock);
    g_thread = sender;
  }
  sender->start();
}

TznCountly::~TznCountly() {
  if (m_off) return;
  store_or_give_up("queueing the end of the session", [this] { event(kEndSession); });
  std::lock_guard g(g_thread_lock);
  if (g_thread) g_thread->terminate();
}

void TznCountly::event(const QString& key, double sum) {
  if (!m_off && db()->working()) db()->countly_record_event(m_session_id, key, sum);
}

// ---------------------------------------------------------------- usage events

TznTracking::TznTracking() {
  const QString key = plat::deploy_setting(is_debug_build() ? QStringLiteral("analytics_key_debug")
                                                            : QStringLiteral("analytics_key_release"));
  m_countly = std::make_unique<TznCountly>(plat::deploy_setting(QStringLiteral("analytics_base")), key,
                                           user_mgr()->device_uuid());
  m_countly->event(QStringLiteral("打开Vello"));
}

TznTracking::~TznTracking() = default;

void TznTracking::track_click_wx_login() { m_countly->event(QStringLiteral("点击微信登录")); }
void TznTracking::track_wx_login() { m_countly->event(QStringLiteral("微信扫码登录成功")); }
void TznTracking::track_apple_login() { m_countly->event(QStringLiteral("苹果登录成功")); }

TznTracking* tracking() {
  if (!g_tracking) g_tracking = new TznTracking();
  return g_tracking;
}

void free_tracking() {
  delete g_tracking;
  g_tracking = nullptr;
}

bool countly_thread_running() {
  std::lock_guard g(g_thread_lock);
  return g_thread != nullptr;
}

void wait_for_countly_thread() {
  QElapsedTimer waited;
  waited.start();
  bool aborted = false;
  while (countly_thread_running()) {
    if (!aborted && waited.elapsed() > kShutdownWaitMs) {
      std::lock_guard g(g_thread_lock);
      if (g_thread) {
        g_thread->terminate();
        g_thread->abort_request();
      }
      aborted = true;
    }
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}
