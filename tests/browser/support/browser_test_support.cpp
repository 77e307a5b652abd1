/*
 * Serves canned pages over plain HTTP on loopback and turns a windowless browser's signals into
 * plain return values for tests. A complete request is counted and its target recorded, then it is
 * answered at once or, while the server is holding, kept until release(). The browser helpers
 * connect to the signals first, start the work, then sit in wait_until until a signal has set a
 * local or the time is up.
 */
#include "browser/browser_test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include "common/test_support.h"
#include "platform/browser/browser_process.h"

namespace browsertest {

LoopbackServer::LoopbackServer() {
  // Port 0 lets the system pick a free port, so several servers can run side by side; url() reads
  // the port back.
  m_server.listen(QHostAddress::LocalHost, 0);
  connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
      connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QTcpSocket::readyRead, s, [this, s] {
        // Peeking leaves a partial request in the socket, so the next readyRead sees it again from
        // its start. Only the blank line after the headers is awaited, not a body.
        const QByteArray req = s->peek(s->bytesAvailable());
        if (!req.contains("\r\n\r\n")) return;
        s->readAll();
        // "GET /a?b=1 HTTP/1.1" gives "/a?b=1": the query stays part of the target.
        const QString path = QString::fromLatin1(req.split(' ').value(1));
        ++m_hits;
        m_targets << path;
        if (m_holding)
          m_held.append({s, path});
        else
          answer(s, path);
      });
    }
  });
}

void LoopbackServer::answer(QTcpSocket* s, const QString& path) {
  QPair<int, QByteArray> page{404, QByteArray("<html><body>missing</body></html>")};
  // An added page wins over the handler, but only when the whole target matches, query included.
  if (m_pages.contains(path))
    page = m_pages.value(path);
  else if (m_handler)
    page = m_handler(path);
  // A redirect's "page" is the address it sends to.
  const bool redirect = page.first >= 300 && page.first < 400;
  const QByteArray location = redirect ? "Location: " + page.second + "\r\n" : QByteArray();
  const QByteArray body = redirect ? QByteArray() : page.second;
  s->write("HTTP/1.1 " + QByteArray::number(page.first) + " X\r\nContent-Type: text/html; charset=utf-8\r\n" +
           location + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  s->disconnectFromHost();
}

void LoopbackServer::release() {
  // Cleared first, so requests arriving from now on are answered at once; the exchange empties the
  // list, so a second release() answers nothing twice.
  m_holding = false;
  for (const auto& [s, path] : std::exchange(m_held, {}))
    if (s) answer(s, path);
}

QString LoopbackServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

QString write_page(const QString& name, const QByteArray& html) {
  const QString path = testsupport::test_root() + QStringLiteral("/tmp/") + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(html);
  return path;
}

void use_built_subprocess() {
  plat::TznBrowserProcess::set_subprocess_path(testsupport::binary_dir() + QStringLiteral("/subprocess"));
}

bool create_browser(plat::TznWindowlessBrowser& b, int timeout_ms) {
  bool done = false, ok = false;
  // Going out of scope, ctx drops the connections, so a signal after the timeout can't write to
  // the dead locals.
  QObject ctx;
  QObject::connect(&b, &plat::TznWindowlessBrowser::created, &ctx, [&] { done = ok = true; });
  QObject::connect(&b, &plat::TznWindowlessBrowser::browser_failed, &ctx, [&](const QString& why) {
    qWarning("browser failed: %s", qPrintable(why));
    done = true;
  });
  b.create();
  testsupport::wait_until([&] { return done; }, timeout_ms);
  return ok;
}

int load_and_wait(plat::TznWindowlessBrowser& b, const QString& url, int timeout_ms) {
  // -2 means no signal yet. A timeout and a load error both return -1, and the end of a load
  // already under way counts too.
  int status = -2;
  QObject ctx;
  QObject::connect(&b, &plat::TznWindowlessBrowser::load_ended, &ctx, [&](const QString&, int s) { status = s; });
  QObject::connect(&b, &plat::TznWindowlessBrowser::load_error, &ctx, [&] { status = -1; });
  b.load(url);
  testsupport::wait_until([&] { return status != -2; }, timeout_ms);
  return status == -2 ? -1 : status;
}

QList<int> processes_mentioning(const QString& text) {
  QList<int> pids;
  const QByteArray needle = text.toLocal8Bit();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const int pid = entry.toInt(&ok);
    // Entries such as "self" or "meminfo" are no process ids.
    if (!ok) continue;
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // A process that ended since the listing fails to open and is skipped. Arguments are separated
    // by NUL bytes here, so text spanning two of them with a blank finds nothing.
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) pids << pid;
  }
  return pids;
}

}  // namespace browsertest
