/*
 * Makes blocking HTTPS calls with libcurl and runs the local cloud program as a child process.
 * start() launches it on a port of its own choosing and reads the base address from its output;
 * api() and sign_in_apple() build their URLs on that address and send them through https_call(),
 * so they need a successful start(). configure_client() runs the same program a second time on the
 * data directory that start() stored.
 */
#include "local_cloud.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include "platform/settings.h"
#include "test_support.h"

namespace testsupport {

namespace {

// libcurl may call this several times for one body; returning less than it offered would abort the
// transfer.
size_t collect(char* ptr, size_t size, size_t n, void* out) {
  static_cast<QByteArray*>(out)->append(ptr, static_cast<qsizetype>(size * n));
  return size * n;
}

// Keys and values are both encoded, so a separator inside a value cannot split the pair: "a&b" is
// sent as a%26b.
QByteArray form_body(const QList<QPair<QString, QString>>& form) {
  QByteArray body;
  for (const auto& [k, v] : form) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
  }
  return body;
}

}  // namespace

// Exceptions are off: a body that is not JSON gives a discarded value, which the caller can test
// with is_discarded().
nlohmann::json json_of(const HttpsAnswer& a) { return nlohmann::json::parse(a.body.toStdString(), nullptr, false); }

// The field is given without its colon, which the +1 skips: "VmRSS" on the line "VmRSS: 1234 kB"
// gives 1234. A process that is gone or a field that is absent gives -1.
qint64 process_status_kb(qint64 pid, const char* field) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// An HTTP error status still counts as a completed call and fills status; error is set only when
// the transfer itself fails.
HttpsAnswer https_call(const HttpsCall& call) {
  HttpsAnswer a;
  CURL* c = curl_easy_init();
  const QByteArray url = call.url.toUtf8();
  const QByteArray ca = call.ca_file.toLocal8Bit();
  const QByteArray method = call.method.toUtf8();
  // A raw body takes precedence over the form. libcurl does not copy POST data, so body must live
  // until the call has been performed.
  QByteArray body = call.raw_body.isEmpty() ? form_body(call.form) : call.raw_body;
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  if (!ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
  curl_slist* headers = nullptr;
  const QByteArray auth = "Authorization: Bearer " + call.token.toUtf8();
  if (!call.token.isEmpty()) headers = curl_slist_append(headers, auth.constData());
  for (const QByteArray& h : call.headers) headers = curl_slist_append(headers, h.constData());
  const QByteArray type = "Content-Type: " + (call.content_type.isEmpty() ? QByteArray("application/x-www-form-urlencoded")
                                                                           : call.content_type);
  if (call.method == QLatin1String("POST")) {
    headers = curl_slist_append(headers, type.constData());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (call.method != QLatin1String("GET")) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  if (curl_easy_perform(c) == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    char* loc = nullptr;
    // Redirects are not followed, so tests can inspect the target. The string belongs to the
    // handle and is copied before the cleanup.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
    if (loc) a.location = QString::fromUtf8(loc);
  } else {
    a.error = QString::fromUtf8(err);
  }
  // The handle only points to this list, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return a;
}

void clear_deploy_settings() {
  QSettings s(plat::registry_path(), QSettings::IniFormat);
  s.remove(QStringLiteral("deploy"));
  // Writes the change to disk, so that a program started next reads the file without the group.
  s.sync();
}

QString local_cloud_program() { return binary_dir() + QStringLiteral("/vello-cloud"); }

LocalCloudProcess::~LocalCloudProcess() { stop(); }

bool LocalCloudProcess::start(const QString& data_dir, const QStringList& extra_args) {
  m_dir = data_dir.isEmpty() ? QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/vello-cloud") : data_dir;
  // Emptied so that a restart does not match the address printed by an earlier run.
  m_output.clear();
  m_base.clear();
  m_proc.setProcessChannelMode(QProcess::MergedChannels);
  m_proc.start(local_cloud_program(),
               QStringList{QStringLiteral("--data-dir"), m_dir, QStringLiteral("--port"), QStringLiteral("0")} + extra_args);
  if (!m_proc.waitForStarted(30000)) return false;
  static const QRegularExpression serving(QStringLiteral("serving (https://127\\.0\\.0\\.1:\\d+)"));
  // Ends early if the program exits, which leaves m_base empty and makes start() return false.
  // After a timeout the process is still running until stop() or the destructor ends it.
  wait_until([&] {
    m_proc.waitForReadyRead(100);
    m_output += QString::fromUtf8(m_proc.readAll());
    return serving.match(m_output).hasMatch() || m_proc.state() == QProcess::NotRunning;
  }, 30000);
  m_base = serving.match(m_output).captured(1);
  return !m_base.isEmpty();
}

// Asks the program to end and kills it only if it is still there after 30 seconds.
void LocalCloudProcess::stop() {
  if (m_proc.state() == QProcess::NotRunning) return;
  m_proc.terminate();
  if (!m_proc.waitForFinished(30000)) kill();
}

// Gives the program no chance to finish its work; the wait afterwards collects the ended process.
void LocalCloudProcess::kill() {
  if (m_proc.state() == QProcess::NotRunning) return;
  m_proc.kill();
  m_proc.waitForFinished(30000);
}

int LocalCloudProcess::configure_client() const { return configure_client(QProcessEnvironment::systemEnvironment()); }

int LocalCloudProcess::configure_client(const QProcessEnvironment& env) const {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(local_cloud_program(), {QStringLiteral("--configure-client"), QStringLiteral("--data-dir"), m_dir});
  p.waitForFinished(30000);
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

HttpsAnswer LocalCloudProcess::api(const QString& act, const QString& token, const QList<QPair<QString, QString>>& form,
                                   bool post) const {
  HttpsCall call;
  // Form fields force a POST; the post flag is for a POST without any.
  call.method = post || !form.isEmpty() ? QStringLiteral("POST") : QStringLiteral("GET");
  call.url = m_base + QStringLiteral("/cloud/api/v1/") + act;
  call.ca_file = ca_file();
  call.form = form;
  call.token = token;
  return https_call(call);
}

// Acts as the browser would: fetches the sign-in page, takes the code from it, posts that back
// with an account and reads the token from the reply. An empty result means that the code or the
// token was not found.
QString LocalCloudProcess::sign_in_apple(bool new_account, const QString& account) const {
  const QString redirect = m_base + QStringLiteral("/cloud/api/v1/login/web/apple");
  HttpsCall page;
  page.url = m_base + QStringLiteral("/apple/auth/authorize?client_id=x&redirect_uri=") +
             QString::fromLatin1(QUrl::toPercentEncoding(redirect)) + QStringLiteral("&state=vello");
  page.ca_file = ca_file();
  const HttpsAnswer a = https_call(page);
  static const QRegularExpression code_re(QStringLiteral("name='code' value='([0-9a-f]+)'"));
  const QString code = code_re.match(QString::fromUtf8(a.body)).captured(1);
  if (code.isEmpty()) return {};
  HttpsCall post;
  post.method = QStringLiteral("POST");
  post.url = redirect;
  post.ca_file = ca_file();
  post.form = {{QStringLiteral("code"), code}, {QStringLiteral("state"), QStringLiteral("vello")}};
  // The account the page has checked, as a browser sends it, unless another is picked.
  static const QRegularExpression checked_re(QStringLiteral("name='account' value='([0-9a-f]+)'( checked)?"));
  QString offered;
  for (auto it = checked_re.globalMatch(QString::fromUtf8(a.body)); it.hasNext();) {
    const auto m = it.next();
    // The first account listed is the fallback and a checked one replaces it: with a1 and then b2
    // checked, b2 is sent.
    if (offered.isEmpty() || !m.captured(2).isEmpty()) offered = m.captured(1);
  }
  if (!account.isEmpty()) offered = account;
  if (!offered.isEmpty()) post.form.append({QStringLiteral("account"), offered});
  if (new_account) post.form.append({QStringLiteral("new_account"), QStringLiteral("1")});
  const HttpsAnswer t = https_call(post);
  static const QRegularExpression token_re(QStringLiteral("<TOKEN>([^<]*)</TOKEN>"));
  return token_re.match(QString::fromUtf8(t.body)).captured(1);
}

}  // namespace testsupport
