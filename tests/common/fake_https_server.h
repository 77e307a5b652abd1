// A small HTTPS server on 127.0.0.1 for tests that talk to outside services.
//
// It generates a throw-away certificate authority and a server certificate for 127.0.0.1 and
// "localhost" when it starts (OpenSSL, EC P-256), writes the CA to a PEM file that clients are
// pointed at (ca_file()), and serves HTTP/1.1 over TLS on an ephemeral port, one thread per
// connection, one request per connection ("Connection: close"). A second, plain-HTTP listener
// (plain_port()) answers with the same handler; tests use it to prove that a client never
// leaves https. The handler runs on the connection's thread and must be thread-safe.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

#include "foundation/types.h"

namespace testsupport {

struct FakeHttpRequest {
  struct File {
    QString field;
    QString filename;
    QString content_type;
    QByteArray data;
  };
  bool tls = true;                 // false: arrived on the plain-HTTP listener
  QString method;                  // "GET", "POST"...
  QString target;                  // as sent: path and query
  QString path;                    // percent-decoded path without the query
  QMap<QString, QString> headers;  // lower-case names
  QByteArray body;
  TznStringDict form;              // URL-encoded fields, or the text fields of a multipart body
  QMap<QString, QMap<QString, QString>> part_headers;  // multipart: field -> its lower-case headers
  QList<File> files;               // multipart file parts

  QString header(const QString& name) const { return headers.value(name.toLower()); }
  bool has_header(const QString& name) const { return headers.contains(name.toLower()); }
};

struct FakeHttpResponse {
  int status = 200;
  QByteArray content_type = "application/json";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // extra headers (e.g. Location)
  int delay_ms = 0;   // wait this long before answering (ends early when the server stops)
  bool drop = false;  // close the connection without any answer
};

class FakeHttpsServer {
 public:
  using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;
  explicit FakeHttpsServer(Handler handler);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  quint16 port() const;
  quint16 plain_port() const;
  QString base_url() const;        // "https://127.0.0.1:<port>"
  QString plain_base_url() const;  // "http://127.0.0.1:<plain_port>"
  QString ca_file() const;         // PEM of the test CA that signed the server certificate

  static QString reason_phrase(int status);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace testsupport
