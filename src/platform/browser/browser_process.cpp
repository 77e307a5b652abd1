/*
 * Runs the browser engine in a child process and routes traffic between it and the main program.
 * when_ready() queues callers and starts the child when idle; the child's ready message leads
 * through a DevTools command to finish_start(), which answers the queue. DevTools commands and
 * process messages leave as frames on the child's input; what comes back goes to the DevTools
 * client or to a browser looked up by target or session, so a browser must be attached first.
 * lose_engine() handles failures and shutdown() the orderly end; both return to Idle and drop
 * child, profile and lookup tables.
 */
#include "platform/browser/browser_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include "platform/browser/windowless_browser.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace plat {

namespace {

// Counts from launching the child until the state leaves Starting, so it includes the DevTools
// command sent after the ready message.
constexpr int kStartTimeoutMs = 45000;
constexpr int kShutdownWaitMs = 6000;

QString& subprocess_override() {
  static QString path;
  return path;
}

TznBrowserProcess* g_instance = nullptr;

}  // namespace

TznBrowserProcess* TznBrowserProcess::instance() {
  // The application object owns the instance; the destructor clears g_instance, so no dangling
  // pointer stays behind.
  if (!g_instance) g_instance = new TznBrowserProcess(QCoreApplication::instance());
  return g_instance;
}

TznBrowserProcess* TznBrowserProcess::existing() { return g_instance; }

void TznBrowserProcess::set_subprocess_path(const QString& path) { subprocess_override() = path; }

QString TznBrowserProcess::subprocess_path() {
  // No separator is added, so exe_dir() has to end with one.
  return subprocess_override().isEmpty() ? exe_dir() + QStringLiteral("subprocess") : subprocess_override();
}

TznBrowserProcess::TznBrowserProcess(QObject* parent) : QObject(parent) {
  m_client = new TznDevToolsClient(1, [this](const QByteArray& json) {
    // An empty browser name marks a frame as meant for the engine, not for one page;
    // on_child_message() reads it the same way.
    write_frame({QString(), QString::fromLatin1(kMsgDevTools), {QString::fromUtf8(json)}});
  }, this);
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TznBrowserProcess::shutdown);
}

TznBrowserProcess::~TznBrowserProcess() {
  // May be the second call after aboutToQuit, with m_child already null. m_client still exists
  // here, since QObject deletes its children only in its base destructor.
  shutdown();
  if (g_instance == this) g_instance = nullptr;
}

void TznBrowserProcess::when_ready(QObject* context, std::function<void(const QString&)> fn) {
  if (m_state == State::Ready) {
    // Always later, never inside the caller: callers may not expect re-entry.
    QTimer::singleShot(0, context, [fn = std::move(fn)] { fn(QString()); });
    return;
  }
  m_waiters.push_back({QPointer<QObject>(context), std::move(fn)});
  // Callers that arrive while Starting just join the queue: three calls in a row give one start
  // and three answers. A failed start returns to Idle, so the next call tries again.
  if (m_state == State::Idle) start();
}

void TznBrowserProcess::start() {
  m_state = State::Starting;
  m_last_error.clear();
  const QString chromium = deploy_setting(QStringLiteral("chromium"));
  const QFileInfo chromium_info(chromium);
  if (chromium.isEmpty() || !chromium_info.isFile() || !chromium_info.isExecutable()) {
    // Reported through the event loop, so that fn does not run inside when_ready(); the state
    // stays Starting until then.
    QTimer::singleShot(0, this, [this, chromium] {
      finish_start(QStringLiteral("The browser engine is not installed: Chromium was not found at \"%1\".").arg(chromium));
    });
    return;
  }
  const QString program = subprocess_path();
  if (!QFileInfo(program).isExecutable()) {
    QTimer::singleShot(0, this, [this, program] {
      finish_start(QStringLiteral("The browser child process \"%1\" is missing.").arg(program));
    });
    return;
  }
  ensure_private_dir(private_temp_dir());
  m_profile = std::make_unique<QTemporaryDir>(private_temp_dir() + QStringLiteral("browser-profile-XXXXXX"));
  if (!m_profile->isValid() || !ensure_private_dir(m_profile->path())) {
    QTimer::singleShot(0, this, [this] { finish_start(QStringLiteral("No private browser profile folder could be made.")); });
    return;
  }

  // A fresh reader, so that half a frame left by an earlier child cannot be joined to the new
  // child's output.
  m_reader = TznProcessMessageReader();
  m_child = new QProcess(this);
  m_child->setProgram(program);
  m_child->setArguments({QStringLiteral("--user-data-dir=") + m_profile->path(), QStringLiteral("--chromium=") + chromium});
  // Standard output carries frames, so error text is kept apart and passed to our own error
  // stream.
  m_child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The child ends with us even when we end abruptly (also when we ended before the request
  // took effect).
  const pid_t parent = ::getpid();
  // Runs between fork and exec, so use nothing but async-signal-safe calls here. The kernel ties
  // the death signal to the thread that forked, so start() must run on a thread that lasts as long
  // as the program.
  m_child->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
  });
  connect(m_child, &QProcess::readyReadStandardOutput, this, &TznBrowserProcess::on_output);
  QProcess* child = m_child;
  connect(m_child, &QProcess::finished, this, [this, child] {
    if (child == m_child) lose_engine(QStringLiteral("The browser engine ended unexpectedly."));
  });
  // QProcess does not emit finished when the program could not be started, so this case needs its
  // own handler.
  connect(m_child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart && child == m_child)
      lose_engine(QStringLiteral("The browser child process could not be started: ") + child->errorString());
  });
  m_child->start(QIODevice::ReadWrite);
  // The timer is not cancelled on success; the state check makes it do nothing then.
  QTimer::singleShot(kStartTimeoutMs, this, [this, child] {
    if (child == m_child && m_state == State::Starting) lose_engine(QStringLiteral("The browser engine did not start in time."));
  });
}

void TznBrowserProcess::finish_start(const QString& error) {
  if (error.isEmpty()) {
    m_state = State::Ready;
  } else {
    m_state = State::Idle;
    m_last_error = error;
  }
  // Taken out before the calls, because a callback may call when_ready() and change m_waiters
  // during the loop. A waiter whose context is gone is skipped.
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  for (Waiter& w : waiters)
    if (w.context) w.fn(error);
}

void TznBrowserProcess::write_frame(const TznProcessMessage& msg) {
  // Frames are dropped silently when the child is not running.
  if (m_child && m_child->state() == QProcess::Running) m_child->write(encode_process_message(msg));
}

void TznBrowserProcess::command(const char* method, Json params, const QString& session,
                                TznDevToolsClient::Reply reply, int timeout_ms) {
  if (m_state != State::Ready) {
    if (reply) {
      const QString why = m_last_error.isEmpty() ? QStringLiteral("The browser engine is not running.") : m_last_error;
      // Even a refusal arrives later, not inside the caller, just as with when_ready().
      QTimer::singleShot(0, this, [reply, why] { reply(Json::object(), why); });
    }
    return;
  }
  m_client->send(method, std::move(params), session, std::move(reply), timeout_ms);
}

bool TznBrowserProcess::send_process_message(const QString& target, const QString& name, const QStringList& args) {
  if (m_state != State::Ready || target.isEmpty()) return false;
  write_frame({target, name, args});
  // True means that the engine was ready, not that the child received the message.
  return true;
}

void TznBrowserProcess::attach_browser(const QString& target, const QString& session, TznWindowlessBrowser* browser) {
  // The target id finds the browser for process messages, pop-ups and crashes, the session id for
  // its DevTools events. The tables hold QPointers, so they neither own a browser nor keep it
  // alive.
  m_by_target.insert(target, browser);
  m_by_session.insert(session, browser);
}

void TznBrowserProcess::detach_browser(const QString& target, const QString& session) {
  // Frame sessions stay registered; they need detach_frame_session().
  m_by_target.remove(target);
  m_by_session.remove(session);
}

void TznBrowserProcess::attach_frame_session(const QString& session, TznWindowlessBrowser* browser) {
  m_by_frame_session.insert(session, browser);
}

void TznBrowserProcess::detach_frame_session(const QString& session) { m_by_frame_session.remove(session); }

void TznBrowserProcess::on_output() {
  // One read may hold several messages, hence the loop; failure is checked after those that next()
  // still yields.
  m_reader.feed(m_child->readAllStandardOutput());
  while (auto msg = m_reader.next()) on_child_message(*msg);
  if (m_reader.failed()) lose_engine(QStringLiteral("The browser engine sent a malformed message."));
}

void TznBrowserProcess::on_child_message(const TznProcessMessage& msg) {
  if (msg.browser.isEmpty()) {
    if (msg.name == QLatin1String(kMsgDevTools) && msg.args.size() == 1) {
      on_devtools_message(msg.args.first());
    } else if (msg.name == QLatin1String(kMsgReady) && m_state == State::Starting) {
      // Targets are watched so that pop-ups of our pages can be found and closed.
      m_client->send("Target.setDiscoverTargets", {{"discover", true}}, {},
                     [this](const Json&, const QString&) { finish_start(QString()); });
    } else if (msg.name == QLatin1String(kMsgEngineError)) {
      lose_engine(msg.args.value(0, QStringLiteral("The browser engine failed.")));
    }
    return;
  }
  if (TznWindowlessBrowser* b = m_by_target.value(msg.browser)) b->on_process_message(msg.name, msg.args);
}

void TznBrowserProcess::on_devtools_message(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const Json msg = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  // Messages the client takes end here; what remains is treated as an event.
  if (msg.is_discarded() || !msg.is_object() || m_client->handle(msg)) return;
  const QString method = json_text(msg, "method");
  if (method.isEmpty()) return;
  const auto pit = msg.find("params");
  const Json params = pit != msg.end() ? *pit : Json::object();
  const QString session = json_text(msg, "sessionId");
  if (!session.isEmpty()) {
    // Several frame sessions can belong to one browser, so on_frame_event() also gets the session.
    if (TznWindowlessBrowser* b = m_by_session.value(session)) b->on_event(method, params);
    else if (TznWindowlessBrowser* f = m_by_frame_session.value(session)) f->on_frame_event(session, method, params);
    return;
  }
  if (method == QLatin1String("Target.targetCreated")) {
    // For example, a new page whose openerId is "A" is closed if "A" is an attached target; pages
    // without an opener are left alone.
    const Json info = params.value("targetInfo", Json::object());
    const QString opener = json_text(info, "openerId");
    if (!opener.isEmpty() && m_by_target.contains(opener) && json_text(info, "type") == QLatin1String("page")) {
      // Our browsers never open windows of their own: a pop-up is closed as soon as it exists.
      m_client->send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
    }
  } else if (method == QLatin1String("Target.detachedFromTarget")) {
    // Here the ended session is named in the parameters. A detach event that itself carries a
    // sessionId has already gone to that session's browser above.
    const QString detached = json_text(params, "sessionId");
    if (TznWindowlessBrowser* b = m_by_session.value(detached)) b->on_detached();
    else if (TznWindowlessBrowser* f = m_by_frame_session.value(detached)) f->on_frame_event(detached, method, params);
  } else if (method == QLatin1String("Target.targetCrashed")) {
    if (TznWindowlessBrowser* b = m_by_target.value(json_text(params, "targetId"))) b->on_crashed();
  }
}

void TznBrowserProcess::lose_engine(const QString& reason) {
  const bool was_starting = m_state == State::Starting;
  if (m_child) {
    QProcess* child = m_child;
    // Cleared and disconnected before the kill, so that the child's finished signal cannot lead
    // back in here.
    m_child = nullptr;
    child->disconnect(this);
    if (child->state() != QProcess::NotRunning) {
      child->kill();
      child->waitForFinished(2000);
    }
    // Deleted later, because this may be running inside one of the child's own signals.
    child->deleteLater();
  }
  // Set before the callbacks: when a ready engine dies, a failed reply that sends another command
  // is refused with this reason.
  m_state = State::Idle;
  m_last_error = reason;
  m_client->fail_all(reason);
  // A copy, since on_engine_lost() may detach or delete browsers; the QPointer check skips those
  // already gone.
  const auto browsers = m_by_target.values();
  m_by_target.clear();
  m_by_session.clear();
  m_by_frame_session.clear();
  m_profile.reset();
  if (was_starting) finish_start(reason);
  for (const auto& b : browsers)
    if (b) b->on_engine_lost(reason);
  if (!was_starting) Q_EMIT engine_lost(reason);
}

// Blocks the caller for up to about 8 seconds: 6 for an orderly end, then 2 after a kill. Unlike
// lose_engine(), it neither calls on_engine_lost() nor emits engine_lost.
void TznBrowserProcess::shutdown() {
  if (m_child) {
    QProcess* child = m_child;
    m_child = nullptr;
    child->disconnect(this);
    // Closing its input tells the child to close Chromium and end.
    child->closeWriteChannel();
    if (!child->waitForFinished(kShutdownWaitMs)) {
      child->kill();
      child->waitForFinished(2000);
    }
    delete child;
  }
  m_client->fail_all(QStringLiteral("The browser engine was shut down."));
  m_by_target.clear();
  m_by_session.clear();
  m_by_frame_session.clear();
  // Deletes the profile folder, so it has to come after the wait for the child.
  m_profile.reset();
  m_state = State::Idle;
}

}  // namespace plat
