/*
 * Matches DevTools commands with their answers by id. send() numbers a command, stores its reply
 * in m_pending and passes the JSON text to the writer; handle() looks up the id of an incoming
 * message and runs the stored reply. An entry leaves m_pending before its reply runs, so an
 * answer, a timeout and fail_all() cannot run the same reply twice.
 */
#include "platform/browser/devtools_client.h"

#include <QTimer>

namespace plat {

TznDevToolsClient::TznDevToolsClient(qint64 first_id, Writer writer, QObject* parent)
    : QObject(parent), m_first_id(first_id), m_next_id(first_id), m_writer(std::move(writer)) {}

TznDevToolsClient::~TznDevToolsClient() {
  // Replies may refer to objects that are going away with us: drop them unheard.
  m_pending.clear();
}

qint64 TznDevToolsClient::send(const char* method, Json params, const QString& session, Reply reply,
                               int timeout_ms) {
  const qint64 id = m_next_id++;
  Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.isEmpty()) msg["sessionId"] = session.toStdString();
  if (reply) {
    // Stored before the writer runs, so an answer or failure that comes during the write finds it.
    m_pending.insert(id, std::move(reply));
    // The timer is bound to this object and dies with it. When the answer came first, the id is
    // gone and the timer does nothing.
    QTimer::singleShot(timeout_ms, this, [this, id, method = QString::fromLatin1(method)] {
      auto it = m_pending.find(id);
      if (it == m_pending.end()) return;
      Reply r = std::move(it.value());
      m_pending.erase(it);
      r(Json::object(), QStringLiteral("no answer from the browser engine to %1").arg(method));
    });
  }
  m_writer(QByteArray::fromStdString(msg.dump()));
  return id;
}

bool TznDevToolsClient::handle(const Json& msg) {
  const auto id_it = msg.find("id");
  if (id_it == msg.end() || !id_it->is_number_integer()) return false;
  const qint64 id = id_it->get<qint64>();
  if (!owns_id(id)) return false;
  auto it = m_pending.find(id);
  if (it == m_pending.end()) return true;  // answered after its time limit, or nobody asked
  // Moved out and erased first, because the reply may send commands that change m_pending.
  Reply r = std::move(it.value());
  m_pending.erase(it);
  const auto err = msg.find("error");
  if (err != msg.end()) {
    QString text = json_text(*err, "message");
    if (text.isEmpty()) text = QStringLiteral("browser engine error");
    r(Json::object(), text);
  } else {
    const auto res = msg.find("result");
    r(res != msg.end() ? *res : Json::object(), QString());
  }
  return true;
}

void TznDevToolsClient::fail_all(const QString& error) {
  // Commands sent by these replies go into the emptied map and are not failed by this loop.
  auto pending = std::move(m_pending);
  m_pending.clear();
  for (auto it = pending.begin(); it != pending.end(); ++it) it.value()(Json::object(), error);
}

QString json_text(const Json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace plat
