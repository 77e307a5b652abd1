#include "cloud/api_engine.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include "cloud/api_caller.h"
#include "cloud/https_setup.h"
#include "foundation/messages.h"
#include "platform/settings.h"

Q_LOGGING_CATEGORY(lc_api, "vello.api")

namespace {

std::atomic<int> g_running_engines{0};
// 0 until a request ends: the shut-down flush gives up on -100, which must mean a request
// really got no answer, not that none has run yet.
std::atomic<int> g_last_result{0};
std::atomic<bool> g_abort_requests{false};
thread_local int t_last_result = 0;
thread_local long t_last_status = 0;

// The device id is part of some request addresses (the presence request), and error pages
// echo addresses: no log line shows it.
QString loggable(QString text) {
  const QString device = TznAPICaller::account().device_uuid;
  if (!device.isEmpty()) text.replace(device, QStringLiteral("<device id>"), Qt::CaseInsensitive);
  return text;
}

// Curl's progress callback: a non-zero answer ends the transfer at once.
int abort_if_asked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return g_abort_requests.load() ? 1 : 0;
}

// The largest answer read: far above any folder list, sheet list or single packed sheet, it
// keeps a runaway answer from taking all memory.
constexpr qint64 kMaxAnswerBytes = 64LL * 1024 * 1024;

// The deepest nesting of arrays and objects an answer may have. The service's answers are a few
// levels deep; copying or freeing a JSON value recurses once per level, so an answer of a
// hundred thousand brackets would overflow the stack.
constexpr int kMaxAnswerDepth = 64;

// Whether no array or object in the JSON text is nested deeper than max_depth. A linear scan
// that skips strings; it does not check the syntax (the parser does).
bool nesting_within(const QByteArray& text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found" gives "Not Found");
// after redirects that is the final answer's.
size_t on_header(char* ptr, size_t size, size_t nmemb, void* userdata) {
  const QByteArray line = QByteArray(ptr, static_cast<qsizetype>(size * nmemb)).trimmed();
  if (line.startsWith("HTTP/")) {
    const QList<QByteArray> parts = line.split(' ');
    *static_cast<QString*>(userdata) = QString::fromLatin1(parts.mid(2).join(' '));
  }
  return size * nmemb;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// The envelope's "code": null or absent is 0; anything that is no whole number in the range of
// an int is a conversion error.
std::optional<int> code_value(const nlohmann::json* v) {
  if (!v || v->is_null()) return 0;
  if (v->is_number_unsigned()) {
    const auto x = v->get<std::uint64_t>();
    if (x > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(x);
  }
  if (v->is_number_integer()) {
    const auto x = v->get<std::int64_t>();
    if (x < INT_MIN || x > INT_MAX) return std::nullopt;
    return static_cast<int>(x);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!(d >= INT_MIN && d <= INT_MAX) || d != static_cast<double>(static_cast<int>(d))) return std::nullopt;
    return static_cast<int>(d);
  }
  return std::nullopt;
}

}  // namespace

TznAPICallerEngine::TznAPICallerEngine(const QString& act, const QString& token,
                                       const std::optional<TznStringDict>& post_data, bool show_log)
    : m_act(act), m_token(token), m_show_log(show_log) {
  ++g_running_engines;
  if (post_data) {
    QStringList lines;
    for (auto it = post_data->cbegin(); it != post_data->cend(); ++it)
      lines << it.key() + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
    m_post_data_list = lines;
  }
}

TznAPICallerEngine::TznAPICallerEngine(const QString& act, const QString& token, const TznStringDict& post_data,
                                       const QString& filename, const QString& file_field,
                                       const QString& content_type, bool show_log)
    : m_act(act), m_token(token), m_show_log(show_log) {
  ++g_running_engines;
  m_params = MultipartSpec{post_data, filename, file_field, content_type};
}

TznAPICallerEngine::~TznAPICallerEngine() { --g_running_engines; }

int TznAPICallerEngine::running_count() { return g_running_engines.load(); }
int TznAPICallerEngine::last_result() { return g_last_result.load(); }
void TznAPICallerEngine::forget_last_result() { g_last_result = 0; }
int TznAPICallerEngine::thread_last_result() { return t_last_result; }
long TznAPICallerEngine::thread_last_status() { return t_last_status; }
void TznAPICallerEngine::set_abort_requests(bool on) { g_abort_requests = on; }
bool TznAPICallerEngine::abort_requests() { return g_abort_requests.load(); }

bool TznAPICallerEngine::is_valid_token(const QString& token) {
  for (const QChar c : token) {
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
  }
  return true;
}

int TznAPICallerEngine::act(QString& msg, nlohmann::json& data) {
  return do_act(plat::deploy_setting(QStringLiteral("api_base")), msg, data);
}

int TznAPICallerEngine::share_act(QString& msg, nlohmann::json& data) {
  return do_act(plat::deploy_setting(QStringLiteral("share_api_base")), msg, data);
}

QByteArray TznAPICallerEngine::perform(const QString& url, long& status, QString& status_text, bool& failed) {
  ensure_curl_global();
  QByteArray body;
  status = 0;
  failed = true;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    status_text = QStringLiteral("no HTTP client");
    return body;
  }
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const QByteArray url8 = url.toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url8.constData());
  apply_https_setup(c, "Vello/WIN", errbuf);

  curl_slist* raw_headers = nullptr;
  raw_headers = curl_slist_append(raw_headers, "Pragma: no-cache");
  raw_headers = curl_slist_append(raw_headers, "Cache-Control: no-cache");
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  const QByteArray auth = "Authorization: Bearer " + m_token.toLatin1();
  if (!m_token.isEmpty()) {
    raw_headers = curl_slist_append(raw_headers, auth.constData());
    raw_headers = curl_slist_append(raw_headers, "platform: 1");
  }
  std::unique_ptr<curl_slist, CurlFree> headers(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);

  std::unique_ptr<curl_mime, CurlFree> mime;
  QByteArray form_body;
  if (m_params) {
    mime.reset(curl_mime_init(c));
    if (!m_params->file_field.isEmpty() && QFileInfo(m_params->filename).isFile()) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, m_params->file_field.toUtf8().constData());
      curl_mime_filedata(part, QFile::encodeName(m_params->filename).constData());
      curl_mime_type(part, m_params->content_type.toUtf8().constData());
    }
    for (auto it = m_params->fields.cbegin(); it != m_params->fields.cend(); ++it) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      const QByteArray value = it.value().toUtf8();
      curl_mime_name(part, it.key().toUtf8().constData());
      curl_mime_data(part, value.constData(), static_cast<size_t>(value.size()));
      curl_mime_type(part, "text/plain; charset=utf-8");
      curl_mime_encoder(part, "8bit");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (m_post_data_list) {
    form_body = m_post_data_list->join(QLatin1Char('&')).toLatin1();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form_body.constData());
  }

  TznBodySink sink{&body, kMaxAnswerBytes};
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to_body_sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &status_text);

  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_if_asked);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = g_abort_requests.load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (sink.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
      status_text = QStringLiteral("answer longer than %1 bytes").arg(kMaxAnswerBytes);
      body.clear();  // not into the log either
    } else {
      status_text = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    status = 0;
  } else {
    failed = status < 200 || status > 299;
  }
  return body;
}

int TznAPICallerEngine::read_envelope(const QByteArray& body, QString& msg, nlohmann::json& data) {
  msg.clear();
  data = nullptr;
  const nlohmann::json doc = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (!doc.is_object()) return API_NO_ANSWER;
  const auto code_it = doc.find("code");
  const auto msg_it = doc.find("msg");
  const std::optional<int> code = code_value(code_it == doc.end() ? nullptr : &*code_it);
  const bool msg_ok = msg_it == doc.end() || msg_it->is_null() || msg_it->is_string();
  if (!code || !msg_ok) return API_NO_ANSWER;
  if (msg_it != doc.end() && msg_it->is_string()) msg = QString::fromStdString(msg_it->get<std::string>());
  const auto d = doc.find("data");
  if (d != doc.end() && !d->is_null()) data = *d;
  return *code;
}

bool TznAPICallerEngine::is_envelope(const QByteArray& body) {
  QString msg;
  nlohmann::json data;
  return !body.isEmpty() && nesting_within(body, kMaxAnswerDepth) && read_envelope(body, msg, data) != API_NO_ANSWER;
}

int TznAPICallerEngine::do_act(const QString& base, QString& msg, nlohmann::json& data) {
  int result = API_NO_ANSWER;
  msg.clear();
  data = nullptr;
  const QString url = base + QStringLiteral("/api/v1/") + m_act;

  long status = 0;
  QString status_text;
  bool failed = true;
  QByteArray body;
  if (!is_valid_token(m_token)) {
    // A token with blanks or control characters could split or forge headers: never send it.
    status_text = QStringLiteral("token refused");
  } else if (base.trimmed().isEmpty()) {
    status_text = QStringLiteral("no service configured");  // nothing to ask
  } else {
    body = perform(url, status, status_text, failed);
  }

  if (failed) {
    if (status == 401) {
      message_bus().post_message(MSG_INVALID_TOKEN);
    } else if (status == 400 && m_act == QLatin1String("article") && is_envelope(body)) {
      // The service's own refusal (for a new sheet: its folder is gone). A 400 without the
      // envelope is a request that did not arrive readable, which says nothing of the folder.
      result = API_ARTICLE_REJECTED;
    } else {
      qCWarning(lc_api).noquote() << loggable(QStringLiteral("act Err (%1, %2): %3\r\n%4")
                                                  .arg(status)
                                                  .arg(status_text, m_act, QString::fromUtf8(body)));
    }
    body.clear();
  }
  if (m_show_log)
    qCDebug(lc_api).noquote() << loggable(QStringLiteral("act: ") + m_act + QStringLiteral("\r\n") + QString::fromUtf8(body));

  if (!body.isEmpty() && !nesting_within(body, kMaxAnswerDepth)) {
    qCWarning(lc_api).noquote() << loggable(QStringLiteral("act Err: the answer to %1 is nested deeper than %2 levels")
                                                .arg(m_act)
                                                .arg(kMaxAnswerDepth));
    body.clear();
  }
  if (!body.isEmpty()) result = read_envelope(body, msg, data);

  if (result == API_INVALID_TOKEN) message_bus().post_message(MSG_INVALID_TOKEN);
  g_last_result = result;
  t_last_result = result;
  t_last_status = status;
  return result;
}
