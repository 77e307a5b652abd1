// The local service program (vello-cloud) run by a test, and a small HTTPS client for it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace testsupport {

struct HttpsAnswer {
  long status = 0;      // 0: no answer (transport error)
  QByteArray body;
  QString location;     // a redirect's target
  QString error;        // the transport error
};

struct HttpsCall {
  QString method = QStringLiteral("GET");
  QString url;
  QString ca_file;  // empty: the system's store
  QList<QPair<QString, QString>> form;  // sent url-encoded (POST)
  QString token;                        // "Authorization: Bearer <token>" when set
  QByteArray raw_body;                  // sent as is instead of the form
  QByteArray content_type;              // of raw_body
  QList<QByteArray> headers;            // more headers ("Name: value"), also to replace curl's own
};
HttpsAnswer https_call(const HttpsCall& call);
// An answer's body as JSON (discarded when it is none).
nlohmann::json json_of(const HttpsAnswer& a);
// kB of a process by its status file: "VmHWM:" (the most it held) or "VmRSS:" (now); -1 if unknown.
qint64 process_status_kb(qint64 pid, const char* field);

class LocalCloudProcess {
 public:
  ~LocalCloudProcess();
  // Starts vello-cloud on a free port with its data in data_dir (default: under the test's
  // data home, as run.sh does) and waits until it serves.
  bool start(const QString& data_dir = {}, const QStringList& extra_args = {});
  void stop();  // SIGTERM, waits
  void kill();  // SIGKILL, waits
  bool running() const { return m_proc.state() != QProcess::NotRunning; }
  QString base() const { return m_base; }  // https://127.0.0.1:<port>
  QString data_dir() const { return m_dir; }
  QString ca_file() const { return m_dir + QStringLiteral("/ca.pem"); }
  QString output() const { return m_output; }

  // The program's way of pointing registry.ini at the service (as run.sh does).
  int configure_client() const;
  int configure_client(const QProcessEnvironment& env) const;  // for another user's home

  // The calls the program makes, with this service's CA.
  HttpsAnswer api(const QString& act, const QString& token, const QList<QPair<QString, QString>>& form = {},
                  bool post = false) const;
  // Signs in on the Apple stand-in page as a browser would; the token, or empty. account: the
  // user id of a local account picked on the page (empty: what the page offers, the one used last).
  QString sign_in_apple(bool new_account = false, const QString& account = {}) const;
  qint64 pid() const { return m_proc.processId(); }

 private:
  QProcess m_proc;
  QString m_dir, m_base, m_output;
};

// Removes every deployment setting from registry.ini: the test process's home then looks like a
// user's who never configured one (the test main points them at a closed port).
void clear_deploy_settings();

// The vello-cloud program beside the other built programs.
QString local_cloud_program();

}  // namespace testsupport
