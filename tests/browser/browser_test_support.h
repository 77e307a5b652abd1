// Helpers of the browser tests: a loopback HTTP server, page files and waiting for signals.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#include "platform/browser/windowless_browser.h"

namespace browsertest {

// Serves fixed pages on 127.0.0.1: path -> (status, HTML); for a status 3xx the "HTML" is the
// address the redirect sends to.
class LoopbackServer : public QObject {
 public:
  LoopbackServer();
  void add(const QString& path, const QByteArray& html, int status = 200) { m_pages.insert(path, {status, html}); }
  // Answers requests whose target (path and query) has no fixed page: (status, HTML).
  void set_handler(std::function<QPair<int, QByteArray>(const QString& target)> handler) { m_handler = std::move(handler); }
  QString url(const QString& path) const;
  QString base() const { return url(QString()); }
  int hits() const { return m_hits; }
  QStringList targets() const { return m_targets; }
  // While holding, requests get no answer yet (a page that keeps loading); release() answers
  // every parked one and stops holding.
  void hold() { m_holding = true; }
  void release();
  int held() const { return static_cast<int>(m_held.size()); }

 private:
  void answer(QTcpSocket* s, const QString& path);

  QTcpServer m_server;
  bool m_holding = false;
  QList<QPair<QPointer<QTcpSocket>, QString>> m_held;
  QHash<QString, QPair<int, QByteArray>> m_pages;
  std::function<QPair<int, QByteArray>(const QString&)> m_handler;
  int m_hits = 0;
  QStringList m_targets;
};

// Writes a page into the test's folder and returns its path.
QString write_page(const QString& name, const QByteArray& html);

// Points the browser layer at the built child program.
void use_built_subprocess();

// Creates a browser and waits until it exists; false on failure or time-out.
bool create_browser(plat::TznWindowlessBrowser& b, int timeout_ms = 60000);

// Loads and waits for the load's end; the HTTP status, or -1 on a load error or time-out.
int load_and_wait(plat::TznWindowlessBrowser& b, const QString& url, int timeout_ms = 30000);

// Ids of the running processes (zombies aside) whose command line contains text.
QList<int> processes_mentioning(const QString& text);

}  // namespace browsertest
