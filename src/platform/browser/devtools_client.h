// Commands and replies of the DevTools protocol, over whatever carries the messages (the pipe
// to Chromium in the child process, the child's standard streams in the main program).
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

namespace plat {

using Json = nlohmann::json;

class TznDevToolsClient : public QObject {
  Q_OBJECT
 public:
  // result is the command's "result" object; error is empty on success.
  using Reply = std::function<void(const Json& result, const QString& error)>;
  using Writer = std::function<void(const QByteArray& json_text)>;

  // Command ids start at first_id, so that two clients sharing one connection keep apart.
  TznDevToolsClient(qint64 first_id, Writer writer, QObject* parent = nullptr);
  ~TznDevToolsClient() override;

  // Sends a command; reply (may be empty) runs once: with the answer, or with an error when
  // no answer came within timeout_ms or the connection was lost.
  qint64 send(const char* method, Json params = Json::object(), const QString& session = {},
              Reply reply = {}, int timeout_ms = 30000);

  // Takes one message from the other side: true when it answered one of this client's
  // commands (its reply has run), false for events and for others' answers.
  bool handle(const Json& msg);

  // Ends every pending command with error (connection lost, shut-down).
  void fail_all(const QString& error);

  bool owns_id(qint64 id) const { return id >= m_first_id && id < m_next_id; }

 private:
  qint64 m_first_id;
  qint64 m_next_id;
  Writer m_writer;
  QHash<qint64, Reply> m_pending;
};

// Text of a DevTools JSON value for messages and error texts.
QString json_text(const Json& j, const char* key);

}  // namespace plat
