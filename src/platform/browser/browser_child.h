// The browser child process: starts Chromium on a DevTools pipe, relays the main program's
// DevTools traffic, and answers the page queries itself. Talks to the main program with
// process messages on its standard input and output.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <sys/types.h>

#include "platform/browser/chromium_pipe.h"
#include "platform/browser/devtools_client.h"
#include "platform/browser/process_message.h"

class QSocketNotifier;

namespace plat {

// Chromium's command line for a private profile folder (without the program itself).
QStringList chromium_arguments(const QString& profile_dir);
// Chromium's configuration folder (CHROME_CONFIG_HOME): inside the private profile.
QString chromium_config_home(const QString& profile_dir);
// Chromium's home folder (HOME), inside the private profile: what Chromium keeps under a home
// (its certificate database ".pki/nssdb" among it) is its own and goes with the profile.
QString chromium_home(const QString& profile_dir);

// The certificates of a PEM bundle, each as a PEM block of its own.
QList<QByteArray> pem_certificates(const QByteArray& bundle);
// Makes the certificate database of a Chromium home (home/.pki/nssdb) with certutil and adds
// the authorities as trusted to issue server certificates; false with error set on failure.
bool trust_authorities(const QString& certutil, const QString& home, const QList<QByteArray>& authorities,
                       QString* error);

// What goes to the main program for one DevTools message of Chromium when frames may carry at
// most max_frame_bytes: the message itself; for an answer too large, an error answer to the
// same command; for an event too large, nothing.
std::optional<QByteArray> relayed_devtools_message(const QByteArray& json, qint64 max_frame_bytes);

class TznBrowserChild : public QObject {
  Q_OBJECT
 public:
  TznBrowserChild(const QString& chromium, const QString& profile_dir, QObject* parent = nullptr);
  ~TznBrowserChild() override;

  // Starts the engine and serves until the main program closes our input; the exit code.
  int run();

 private:
  void send_to_main(const TznProcessMessage& msg);
  void fail(const QString& reason);
  void on_input();
  void on_main_message(const TznProcessMessage& msg);
  void on_chromium_message(const QByteArray& json);
  void relay_to_main(const QByteArray& json);
  void answer_query(const QString& browser, const QString& query);
  void finish(int code);
  void remove_orphaned_profile();
  void trust_deployment_authority(const QString& home);
  void deny_downloads_of_new_context(const Json& msg);

  QString m_chromium;
  QString m_profile_dir;
  TznChromiumPipe m_pipe;
  TznDevToolsClient* m_client = nullptr;
  TznProcessMessageReader m_reader;
  QSocketNotifier* m_input = nullptr;
  QSocketNotifier* m_signals = nullptr;
  pid_t m_parent = 0;
  QSet<QString> m_own_sessions;
  QSet<QString> m_download_denied_contexts;
  bool m_finished = false;
};

}  // namespace plat
