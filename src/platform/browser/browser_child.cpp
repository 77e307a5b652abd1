#include "platform/browser/browser_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <memory>

#include "platform/browser/page_queries.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace plat {

namespace {

// Our own command ids start here; the main program's stay below, so answers can be routed
// without rewriting them.
constexpr qint64 kOwnIdBase = qint64(1) << 30;  // ids must stay 32-bit integers
constexpr int kStartTimeoutMs = 30000;
constexpr int kQueryStepTimeoutMs = 10000;

// The id of a message when it is an answer written as {"id":N,...} (as Chromium writes them),
// read without parsing the possibly large rest; -1 otherwise.
qint64 leading_id(const QByteArray& json) {
  static const QByteArray prefix = QByteArrayLiteral("{\"id\":");
  if (!json.startsWith(prefix)) return -1;
  qint64 v = 0;
  qsizetype i = prefix.size();
  const qsizetype start = i;
  for (; i < json.size() && i < start + 18 && json.at(i) >= '0' && json.at(i) <= '9'; ++i)
    v = v * 10 + (json.at(i) - '0');
  if (i == start || i >= json.size() || (json.at(i) != ',' && json.at(i) != '}')) return -1;
  return v;
}

// The error answer that stands in for an answer too large to pass on.
QByteArray too_large_answer(qint64 id) {
  return QByteArray::fromStdString(
      Json{{"id", id}, {"error", {{"code", -32000}, {"message", "the browser engine's answer is too large"}}}}.dump());
}

// Termination signals (the main program's death arrives as SIGTERM) are turned into a byte on
// this pipe, so that they end the child through its normal shut-down, which closes Chromium.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

QString chromium_config_home(const QString& profile_dir) { return profile_dir + QStringLiteral("/config"); }

QString chromium_home(const QString& profile_dir) { return profile_dir + QStringLiteral("/home"); }

QList<QByteArray> pem_certificates(const QByteArray& bundle) {
  static const QByteArray begin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
  static const QByteArray end = QByteArrayLiteral("-----END CERTIFICATE-----");
  QList<QByteArray> certs;
  qsizetype from = 0;
  for (;;) {
    const qsizetype b = bundle.indexOf(begin, from);
    const qsizetype e = b < 0 ? -1 : bundle.indexOf(end, b);
    if (e < 0) break;
    certs << bundle.mid(b, e + end.size() - b) + '\n';
    from = e + end.size();
  }
  return certs;
}

namespace {

constexpr int kCertutilTimeoutMs = 20000;

bool run_certutil(const QString& certutil, const QStringList& args, const QByteArray& input, QString* error) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(certutil, args);
  if (!p.waitForStarted(kCertutilTimeoutMs)) {
    *error = certutil + QStringLiteral(": ") + p.errorString();
    return false;
  }
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(kCertutilTimeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    *error = certutil + QStringLiteral(" did not finish");
    return false;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    *error = certutil + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).trimmed();
    return false;
  }
  return true;
}

}  // namespace

bool trust_authorities(const QString& certutil, const QString& home, const QList<QByteArray>& authorities,
                       QString* error) {
  const QString dir = home + QStringLiteral("/.pki/nssdb");
  if (!QDir().mkpath(dir) || !ensure_private_dir(dir)) {
    *error = QStringLiteral("no certificate database can be made in ") + dir;
    return false;
  }
  const QString db = QStringLiteral("sql:") + dir;
  // certutil -N on an existing database asks for its password again and again, whatever it is
  // told: a database already there is used as it is.
  if (!QFile::exists(dir + QStringLiteral("/cert9.db")) &&
      !run_certutil(certutil, {QStringLiteral("-N"), QStringLiteral("-d"), db, QStringLiteral("--empty-password")}, {},
                    error))
    return false;
  // "C,,": an authority for server certificates only (not for mail or code). The engine still
  // checks each server's chain up to it, its names, and any name constraints it carries.
  for (int i = 0; i < authorities.size(); ++i) {
    const QStringList args = {QStringLiteral("-A"), QStringLiteral("-d"), db, QStringLiteral("-n"),
                              QStringLiteral("authority %1").arg(i + 1), QStringLiteral("-t"), QStringLiteral("C,,"),
                              QStringLiteral("-a")};
    if (!run_certutil(certutil, args, authorities.at(i), error)) return false;
  }
  return true;
}

QStringList chromium_arguments(const QString& profile_dir) {
  QStringList args = {
      QStringLiteral("--headless=new"),
      QStringLiteral("--remote-debugging-pipe"),
      QStringLiteral("--no-first-run"),
      QStringLiteral("--no-default-browser-check"),
      QStringLiteral("--disable-background-networking"),
      QStringLiteral("--disable-component-update"),
      QStringLiteral("--disable-sync"),
      QStringLiteral("--disable-gpu"),
      QStringLiteral("--disable-extensions"),
      QStringLiteral("--disable-default-apps"),
      QStringLiteral("--password-store=basic"),
      QStringLiteral("--mute-audio"),
      // No crash reports: a dump of a sign-in page holds its cookies and tokens.
      QStringLiteral("--disable-breakpad"),
      QStringLiteral("--disable-crash-reporter"),
      // Pages keep nothing in local storage (the application cache no longer exists).
      QStringLiteral("--disable-local-storage"),
      QStringLiteral("--user-data-dir=") + profile_dir,
  };
  // The sandbox cannot run as root; everywhere else it stays on.
  if (::geteuid() == 0) args << QStringLiteral("--no-sandbox");
  args << QStringLiteral("about:blank");
  return args;
}

TznBrowserChild::TznBrowserChild(const QString& chromium, const QString& profile_dir, QObject* parent)
    : QObject(parent), m_chromium(chromium), m_profile_dir(profile_dir), m_parent(::getppid()) {
  m_client = new TznDevToolsClient(kOwnIdBase, [this](const QByteArray& j) { m_pipe.write_message(j); }, this);
  connect(&m_pipe, &TznChromiumPipe::message_received, this, &TznBrowserChild::on_chromium_message);
  connect(&m_pipe, &TznChromiumPipe::ended, this, [this] { fail(QStringLiteral("the browser engine ended")); });
  connect(&m_pipe, &TznChromiumPipe::stopped_reading, this,
          [this] { fail(QStringLiteral("the browser engine stopped reading its commands")); });
  connect(&m_pipe, &TznChromiumPipe::message_too_large, this, [this](const QByteArray& head) {
    const qint64 id = leading_id(head);
    if (id < 0) return;  // an event: dropped
    const QByteArray error = too_large_answer(id);
    if (id >= kOwnIdBase) m_client->handle(Json::parse(error.constData(), error.constData() + error.size()));
    else relay_to_main(error);
  });
}

TznBrowserChild::~TznBrowserChild() {
  m_pipe.stop(0);
  remove_orphaned_profile();
}

void TznBrowserChild::remove_orphaned_profile() {
  // The main program removes the profile folder when it ends the engine; when it died first,
  // nobody else will, and the folder holds the sign-in pages' cookies. Only a folder that the
  // main program made for us is removed, never some other folder named on the command line.
  if (::getppid() == m_parent || m_profile_dir.isEmpty()) return;
  if (!QFileInfo(m_profile_dir).fileName().startsWith(QLatin1String("browser-profile-"))) return;
  QDir(m_profile_dir).removeRecursively();
}

void TznBrowserChild::send_to_main(const TznProcessMessage& msg) {
  const QByteArray frame = encode_process_message(msg);
  // The main program would take a larger frame for a damaged channel and end the engine.
  if (frame.size() - 4 > kMaxFrameBytes) return;
  if (!write_all_fd(STDOUT_FILENO, frame.constData(), size_t(frame.size()))) finish(0);
}

void TznBrowserChild::fail(const QString& reason) {
  if (m_finished) return;
  send_to_main({QString(), QString::fromLatin1(kMsgEngineError), {reason}});
  finish(1);
}

void TznBrowserChild::finish(int code) {
  if (m_finished) return;
  m_finished = true;
  if (m_input) m_input->setEnabled(false);
  if (m_signals) m_signals->setEnabled(false);
  m_client->fail_all(QStringLiteral("shutting down"));
  m_pipe.stop(3000);
  QCoreApplication::exit(code);
}

int TznBrowserChild::run() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_signals = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, [this] { finish(0); });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
  if (m_profile_dir.isEmpty() || !ensure_private_dir(m_profile_dir)) {
    fail(QStringLiteral("the browser profile folder is not private: ") + m_profile_dir);
    return 1;
  }
  const QFileInfo exe(m_chromium);
  if (!exe.isFile() || !exe.isExecutable()) {
    fail(QStringLiteral("Chromium was not found at ") + m_chromium);
    return 1;
  }
  // Chromium keeps its crash database (and makes it on every start) in its configuration
  // folder, and its certificate database, caches and more below its home, all of them the
  // user's own unless told otherwise: they stay inside the private profile, removed with it.
  // The certificate database is made below the data folder when the home has none: the home
  // always has one, if empty. The data folder stays the user's, where the user's fonts lie.
  const QString home = chromium_home(m_profile_dir);
  if (!ensure_private_dir(home) || !QDir().mkpath(home + QStringLiteral("/.pki/nssdb"))) {
    fail(QStringLiteral("the browser profile folder is not private: ") + home);
    return 1;
  }
  trust_deployment_authority(home);
  const QStringList env = {QStringLiteral("CHROME_CONFIG_HOME=") + chromium_config_home(m_profile_dir),
                           QStringLiteral("HOME=") + home, QStringLiteral("XDG_DATA_HOME=") + data_home()};
  QString error;
  if (!m_pipe.start(m_chromium, chromium_arguments(m_profile_dir), &error, env)) {
    fail(QStringLiteral("Chromium could not be started: ") + error);
    return 1;
  }
  m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(m_input, &QSocketNotifier::activated, this, &TznBrowserChild::on_input);
  m_client->send("Browser.getVersion", Json::object(), {}, [this](const Json& r, const QString& err) {
    if (!err.isEmpty()) return fail(QStringLiteral("Chromium did not answer: ") + err);
    const QString product = json_text(r, "product");
    // No page may save a file: Chromium's default saves downloads in the user's folder without
    // asking. Chromium takes the commands of the pipe in order, so the refusal holds before any
    // page of the main program exists; browser contexts made later are refused as they appear.
    m_client->send("Target.setDiscoverTargets", {{"discover", true}});
    m_client->send("Browser.setDownloadBehavior", {{"behavior", "deny"}}, {}, [this](const Json&, const QString& e) {
      if (!e.isEmpty()) fail(QStringLiteral("Chromium does not refuse downloads: ") + e);
    }, kStartTimeoutMs);
    send_to_main({QString(), QString::fromLatin1(kMsgReady), {product}});
  }, kStartTimeoutMs);
  return QCoreApplication::exec();
}

void TznBrowserChild::trust_deployment_authority(const QString& home) {
  // A deployment with an authority of its own (the local service) has the engine trust that
  // authority like any other: every chain is checked up to it and every name against the
  // certificate. Without it the deployment's pages fail with a certificate error, which is
  // where the warning below leads; the engine still serves everything else.
  const QString bundle = deploy_setting(QStringLiteral("ca_bundle"));
  if (bundle.isEmpty()) return;
  constexpr qint64 kMaxBundleBytes = 4 * 1024 * 1024;
  QFile f(bundle);
  const QList<QByteArray> authorities =
      f.open(QIODevice::ReadOnly) ? pem_certificates(f.read(kMaxBundleBytes)) : QList<QByteArray>();
  QString error = QStringLiteral("no certificate in ") + bundle;
  const QString certutil = deploy_setting(QStringLiteral("certutil"));
  if (authorities.isEmpty() || !trust_authorities(certutil, home, authorities, &error))
    qWarning("The browser engine does not trust the deployment's authority: %s", qPrintable(error));
}

void TznBrowserChild::on_input() {
  char chunk[65536];
  const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) return finish(0);  // the main program is gone or done with us
  m_reader.feed(QByteArray(chunk, n));
  while (auto msg = m_reader.next()) on_main_message(*msg);
  if (m_reader.failed()) fail(QStringLiteral("malformed message from the main program"));
}

void TznBrowserChild::on_main_message(const TznProcessMessage& msg) {
  if (msg.browser.isEmpty() && msg.name == QLatin1String(kMsgDevTools)) {
    if (msg.args.size() == 1) m_pipe.write_message(msg.args.first().toUtf8());
    return;
  }
  // Page queries; any other name (also one differing only in case) is not ours to answer.
  if (!page_query_reply_name(msg.name).isEmpty() && !msg.browser.isEmpty()) answer_query(msg.browser, msg.name);
}

std::optional<QByteArray> relayed_devtools_message(const QByteArray& json, qint64 max_frame_bytes) {
  // The frame adds its length, the text count and three text lengths; a browser name and the
  // message name are short.
  constexpr qint64 kFrameOverhead = 64;
  if (json.size() + kFrameOverhead <= max_frame_bytes) return json;
  // Too large for one frame (a very large PDF, say): the main program would take the whole
  // channel for damaged. The command it answers fails instead; an event is dropped.
  const qint64 id = leading_id(json);
  if (id < 0) return std::nullopt;
  return too_large_answer(id);
}

void TznBrowserChild::relay_to_main(const QByteArray& json) {
  if (const auto relayed = relayed_devtools_message(json, kMaxFrameBytes))
    send_to_main({QString(), QString::fromLatin1(kMsgDevTools), {QString::fromUtf8(*relayed)}});
}

void TznBrowserChild::on_chromium_message(const QByteArray& json) {
  const qint64 id = leading_id(json);
  if (id >= 0 && id < kOwnIdBase) {
    relay_to_main(json);
    return;
  }
  const Json msg = Json::parse(json.constBegin(), json.constEnd(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return;
  if (m_client->handle(msg)) return;
  const QString session = json_text(msg, "sessionId");
  if (!session.isEmpty() && m_own_sessions.contains(session)) return;  // our queries' own traffic
  if (session.isEmpty()) deny_downloads_of_new_context(msg);
  relay_to_main(json);
}

void TznBrowserChild::deny_downloads_of_new_context(const Json& msg) {
  const QString method = json_text(msg, "method");
  if (method != QLatin1String("Target.targetCreated") && method != QLatin1String("Target.targetInfoChanged")) return;
  const Json params = msg.value("params", Json::object());
  const QString context = json_text(params.value("targetInfo", Json::object()), "browserContextId");
  if (context.isEmpty() || m_download_denied_contexts.contains(context)) return;
  m_download_denied_contexts.insert(context);
  m_client->send("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"browserContextId", context.toStdString()}});
}

void TznBrowserChild::answer_query(const QString& browser, const QString& query) {
  // Every recognised query gets exactly one reply, whatever fails on the way.
  struct State {
    QString session;
    bool replied = false;
  };
  auto st = std::make_shared<State>();
  const QString reply_name = page_query_reply_name(query);
  auto reply = [this, st, browser, reply_name, query](const QStringList& args) {
    if (st->replied) return;
    st->replied = true;
    send_to_main({browser, reply_name, args.isEmpty() ? page_query_empty_reply(query) : args});
    if (!st->session.isEmpty()) {
      m_client->send("Target.detachFromTarget", {{"sessionId", st->session.toStdString()}}, {},
                     [this, st](const Json&, const QString&) { m_own_sessions.remove(st->session); });
    }
  };
  const QString script = page_query_script(query);

  auto evaluate = [this, st, reply, script](qint64 context) {
    Json p = {{"expression", script.toStdString()}, {"contextId", context}, {"returnByValue", true}};
    m_client->send("Runtime.evaluate", p, st->session, [reply](const Json& r, const QString& err) {
      QStringList args;
      const Json v = err.isEmpty() && r.contains("result") ? r["result"].value("value", Json()) : Json();
      if (v.is_array())
        for (const Json& s : v) args << (s.is_string() ? QString::fromStdString(s.get<std::string>()) : QString());
      reply(args);
    }, kQueryStepTimeoutMs);
  };
  auto make_world = [this, st, reply, evaluate](const Json& tree, const QString& err) {
    const Json* frame = nullptr;
    if (err.isEmpty() && tree.contains("frameTree") && tree["frameTree"].contains("frame"))
      frame = &tree["frameTree"]["frame"];
    if (!frame || !frame->contains("id")) return reply({});
    // An isolated world sees the same document but none of the page's script objects, so a
    // page cannot tamper with the walk.
    Json p = {{"frameId", (*frame)["id"]}, {"worldName", "vello_page_query"}};
    m_client->send("Page.createIsolatedWorld", p, st->session, [reply, evaluate](const Json& r, const QString& e) {
      if (!e.isEmpty() || !r.contains("executionContextId")) return reply({});
      evaluate(r["executionContextId"].get<qint64>());
    }, kQueryStepTimeoutMs);
  };
  m_client->send("Target.attachToTarget", {{"targetId", browser.toStdString()}, {"flatten", true}}, {},
                 [this, st, reply, make_world](const Json& r, const QString& err) {
    st->session = json_text(r, "sessionId");
    if (!err.isEmpty() || st->session.isEmpty()) return reply({});
    m_own_sessions.insert(st->session);
    m_client->send("Page.getFrameTree", Json::object(), st->session, make_world, kQueryStepTimeoutMs);
  }, kQueryStepTimeoutMs);
}

}  // namespace plat
