#include "cloud/https_setup.h"

#include <signal.h>

#include <memory>
#include <mutex>

#include "platform/settings.h"

namespace {

constexpr long kConnectTimeoutMs = 60000;
// A read that delivers nothing for this long ends the request (curl's low-speed limit).
constexpr long kReadTimeoutS = 60;
constexpr long kMaxRedirects = 10;

}  // namespace

size_t append_to_body_sink(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* sink = static_cast<TznBodySink*>(userdata);
  const qint64 n = static_cast<qint64>(size * nmemb);
  if (sink->body->size() + n > sink->max_bytes) {
    sink->too_long = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(ptr, static_cast<qsizetype>(n));
  return size * nmemb;
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Requests run with CURLOPT_NOSIGNAL (they run on several threads), so a peer that closes
    // the connection during a TLS write would raise SIGPIPE and end the program: ignore it,
    // unless the program already installed a handler of its own.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
}

void apply_https_setup(CURL* c, const char* user_agent, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // talk to the service directly, as the original client did
  // Only https, also for redirects: a redirect to any other scheme fails the request.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const QByteArray ca_bundle = plat::deploy_setting(QStringLiteral("ca_bundle")).toLocal8Bit();
  // CURLOPT_CAINFO copies the text, so the local array may go.
  if (!ca_bundle.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle.constData());
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutS);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent);
}

namespace {
// libcurl asks this at least once a second while a transfer runs; non-zero ends it.
int abort_when_set(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(clientp)->load() ? 1 : 0;
}
}  // namespace

namespace {

enum class TznLongBody { fails, is_cut };

bool run_get(const QString& url, const char* user_agent, qint64 max_bytes, QByteArray& body,
             const std::atomic<bool>* abort, TznLongBody long_body) {
  body.clear();
  ensure_curl_global();
  struct Free {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<CURL, Free> curl(curl_easy_init());
  if (!curl) return false;
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const QByteArray url8 = url.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url8.constData());
  apply_https_setup(c, user_agent, errbuf);
  curl_slist* raw_headers = nullptr;
  raw_headers = curl_slist_append(raw_headers, "Pragma: no-cache");
  raw_headers = curl_slist_append(raw_headers, "Cache-Control: no-cache");
  std::unique_ptr<curl_slist, Free> headers(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);
  TznBodySink sink{&body, max_bytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to_body_sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (abort) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_when_set);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A body cut at the limit ends the transfer with a write error after the status arrived;
  // it is a failure only for a caller that reads the body.
  const bool cut = sink.too_long && rc == CURLE_WRITE_ERROR;
  const bool completed = rc == CURLE_OK || (cut && long_body == TznLongBody::is_cut);
  if (!completed || (sink.too_long && long_body == TznLongBody::fails) || status < 200 || status > 299) {
    body.clear();
    return false;
  }
  return true;
}

}  // namespace

bool https_get(const QString& url, const char* user_agent, qint64 max_bytes, QByteArray& body,
               const std::atomic<bool>* abort) {
  return run_get(url, user_agent, max_bytes, body, abort, TznLongBody::fails);
}

bool https_get_status_only(const QString& url, const char* user_agent, qint64 max_bytes,
                           const std::atomic<bool>* abort) {
  QByteArray body;
  return run_get(url, user_agent, max_bytes, body, abort, TznLongBody::is_cut);
}
