// The main program's browser-process object: the browser child process (which runs Chromium)
// started on first need, the DevTools connection through it, and the routing of events and
// process messages to the browsers. Main thread only; everything it reports arrives on the
// main thread through the event loop.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "platform/browser/devtools_client.h"
#include "platform/browser/process_message.h"

namespace plat {

class TznWindowlessBrowser;

class TznBrowserProcess : public QObject {
  Q_OBJECT
 public:
  enum class State { Idle, Starting, Ready };

  // The process-wide object, made on first use; it ends its processes when the application
  // object goes away (or at shutdown()).
  static TznBrowserProcess* instance();
  // The object when it exists (never makes one).
  static TznBrowserProcess* existing();

  // Where the child-process program lies (default: "subprocess" beside the running program).
  static void set_subprocess_path(const QString& path);
  static QString subprocess_path();

  State state() const { return m_state; }
  // The reason of the last failed start or of the engine's end; empty when none.
  QString last_error() const { return m_last_error; }

  // Starts the engine when it does not run and calls fn once on the main thread: with an
  // empty text when it is ready, else with the reason it could not start. fn is dropped when
  // context goes away first.
  void when_ready(QObject* context, std::function<void(const QString& error)> fn);

  // Ends the child process and Chromium (waits a few seconds at most).
  void shutdown();

  // DevTools command through the child; replies on the main thread.
  void command(const char* method, Json params, const QString& session, TznDevToolsClient::Reply reply,
               int timeout_ms = 30000);
  // A process message to the child about a browser (target id); false when not running.
  bool send_process_message(const QString& target, const QString& name, const QStringList& args);

  void attach_browser(const QString& target, const QString& session, TznWindowlessBrowser* browser);
  void detach_browser(const QString& target, const QString& session);
  // Sessions of frames of a browser's page that run apart from it (their own process).
  void attach_frame_session(const QString& session, TznWindowlessBrowser* browser);
  void detach_frame_session(const QString& session);

  ~TznBrowserProcess() override;

 Q_SIGNALS:
  // The engine stopped working after it had started (crash, killed); browsers report it too.
  void engine_lost(const QString& reason);

 private:
  explicit TznBrowserProcess(QObject* parent);
  void start();
  void finish_start(const QString& error);
  void on_output();
  void on_child_message(const TznProcessMessage& msg);
  void on_devtools_message(const QString& text);
  void lose_engine(const QString& reason);
  void write_frame(const TznProcessMessage& msg);

  State m_state = State::Idle;
  QString m_last_error;
  QProcess* m_child = nullptr;
  std::unique_ptr<QTemporaryDir> m_profile;
  TznDevToolsClient* m_client = nullptr;
  TznProcessMessageReader m_reader;
  struct Waiter {
    QPointer<QObject> context;
    std::function<void(const QString&)> fn;
  };
  std::vector<Waiter> m_waiters;
  QHash<QString, QPointer<TznWindowlessBrowser>> m_by_session;
  QHash<QString, QPointer<TznWindowlessBrowser>> m_by_target;
  QHash<QString, QPointer<TznWindowlessBrowser>> m_by_frame_session;
};

}  // namespace plat
