/*
 * Answers HTTP requests on two loopback sockets, one with TLS and one without, by passing each
 * parsed request to the caller's handler. The constructor makes the certificates, opens both
 * listeners and then starts an acceptor thread, which gives each connection a thread of its own
 * running serve(). That thread reads one request, fills a FakeHttpRequest, calls the handler,
 * writes the answer and closes. The threads share the stopping flag and, under conn_lock, the
 * lists of connection threads and open descriptors. The destructor depends on its order: end
 * accepting, wake the connections, join them, then release the listeners and the TLS context.
 */
#include "fake_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

using PKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The context names issuer and subject because values such as "hash" and "keyid" are worked out
// from those certificates, so the subject's public key must be set beforehand. X509_add_ext stores
// a copy, which is why ext is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate is its own signer, and issuer_key must then be the same key
// as key.
X509Ptr make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509Ptr cert(X509_new(), X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyAgreement");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients compare the host in the URL with these entries; base_url() uses the numeric address,
    // so the IP entry is the one it needs.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copied from the issuer's subject key identifier, so the authority must have been made with
    // ca set.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // The signature covers all fields and extensions, so signing comes last.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing");
  return cert;
}

// Binding to port 0 lets the kernel choose a free port; getsockname() then reads back the chosen
// one for the caller.
int listen_loopback(quint16& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// For the value form-data; name="a"; filename="b.png" the name "filename" gives b.png. A piece has
// to begin with the name and "=", so asking for "name" does not match "filename". An absent
// parameter gives an empty string.
QString param_of(const QString& header_value, const QString& name) {
  for (QString piece : header_value.split(QLatin1Char(';'))) {
    piece = piece.trimmed();
    if (piece.startsWith(name + QLatin1Char('='), Qt::CaseInsensitive)) {
      QString v = piece.mid(name.size() + 1);
      if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) v = v.mid(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

// Walks from one boundary to the next. With boundary "--b" and the body "--b", CR LF, a 4-byte
// header, a blank line, "hi", CR LF, "--b--", the header starts at 5, head_end is 9, the data
// starts at 13 and next is 17; the 4 bytes between are "hi" and its CR LF.
void parse_multipart(FakeHttpRequest& req) {
  const QByteArray boundary = "--" + param_of(req.header(QStringLiteral("content-type")), QStringLiteral("boundary")).toUtf8();
  // Two characters are just the leading dashes: the header named no boundary.
  if (boundary.size() <= 2) return;
  qsizetype pos = req.body.indexOf(boundary);
  while (pos >= 0) {
    pos += boundary.size();
    // Two dashes after a boundary mark the end of the body.
    if (req.body.mid(pos, 2) == "--") break;
    pos += 2;  // CR LF after the boundary
    const qsizetype head_end = req.body.indexOf("\r\n\r\n", pos);
    const qsizetype next = req.body.indexOf(boundary, pos);
    if (head_end < 0 || next < 0) break;
    QMap<QString, QString> headers;
    for (const QByteArray& line : req.body.mid(pos, head_end - pos).split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) headers.insert(QString::fromLatin1(line.left(colon)).trimmed().toLower(), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    QByteArray data = req.body.mid(head_end + 4, next - head_end - 4);
    // The line break before a boundary belongs to the delimiter, not to the part's data.
    if (data.endsWith("\r\n")) data.chop(2);
    const QString disposition = headers.value(QStringLiteral("content-disposition"));
    const QString name = param_of(disposition, QStringLiteral("name"));
    if (disposition.contains(QLatin1String("filename="))) {
      req.files << FakeHttpRequest::File{name, param_of(disposition, QStringLiteral("filename")),
                                         headers.value(QStringLiteral("content-type")), data};
    } else {
      req.form.insert(name, QString::fromUtf8(data));
    }
    req.part_headers.insert(name, headers);
    pos = next;
  }
}

void parse_form(FakeHttpRequest& req) {
  for (const QByteArray& pair : req.body.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    QByteArray key = eq < 0 ? pair : pair.left(eq);
    QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    // Plus signs are turned into spaces before percent-decoding, so that an encoded plus survives:
    // 1%2B2+3 becomes "1+2 3".
    key.replace('+', ' ');
    value.replace('+', ' ');
    req.form.insert(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
  }
}

}  // namespace

struct FakeHttpsServer::Impl {
  Handler handler;
  // Holds ca.pem and is removed together with the server, so ca_file() is usable only while the
  // server lives.
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/fake-https-XXXXXX")};
  QString ca_path;
  SSL_CTX* ctx = nullptr;
  int tls_fd = -1;
  int plain_fd = -1;
  quint16 port = 0;
  quint16 plain_port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Guards connections and open_fds, which the acceptor, the connection threads and the destructor
  // use.
  std::mutex conn_lock;
  // Threads that have finished stay here until the destructor joins them.
  std::vector<std::thread> connections;
  std::set<int> open_fds;

  void make_tls_context();
  void accept_loop();
  void serve(int fd, bool tls);
};

void FakeHttpsServer::Impl::make_tls_context() {
  PKeyPtr ca_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  PKeyPtr server_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!ca_key || !server_key) throw std::runtime_error("key generation");
  // Every server has an authority of its own name and serials, so that a trust store can hold
  // the authorities of several servers side by side.
  const long serial = static_cast<long>(QRandomGenerator::global()->bounded(1 << 30)) * 2 + 2;
  // The serial is even and the server certificate takes the odd number after it: a draw of 5 gives
  // 12 and 13. Two certificates from one authority must not share a serial.
  const QByteArray ca_name = "Vello Test CA " + QByteArray::number(serial);
  X509Ptr ca = make_cert(ca_key.get(), ca_name.constData(), serial, nullptr, ca_key.get(), true);
  X509Ptr server = make_cert(server_key.get(), "127.0.0.1", serial + 1, ca.get(), ca_key.get(), false);

  ca_path = dir.filePath(QStringLiteral("ca.pem"));
  FILE* f = fopen(QFile::encodeName(ca_path).constData(), "w");
  if (!f) throw std::runtime_error("CA file");
  PEM_write_X509(f, ca.get());
  fclose(f);

  ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The context takes its own references to the certificate and key, so the local pointers may
  // free theirs on return. The certificate is set first, which lets the key be checked against it.
  if (SSL_CTX_use_certificate(ctx, server.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, server_key.get()) != 1)
    throw std::runtime_error("server certificate");
}

void FakeHttpsServer::Impl::accept_loop() {
  while (!stopping) {
    pollfd fds[2] = {{tls_fd, POLLIN, 0}, {plain_fd, POLLIN, 0}};
    // The 50 ms limit bounds how long the destructor waits for this loop to notice stopping.
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The descriptor is recorded before its thread starts, so finish() cannot try to erase it
      // too early.
      std::lock_guard g(conn_lock);
      open_fds.insert(fd);
      connections.emplace_back([this, fd, tls = i == 0] { serve(fd, tls); });
    }
  }
}

// Handles one connection from handshake to close; every exit goes through finish(), which drops
// the descriptor from open_fds.
void FakeHttpsServer::Impl::serve(int fd, bool tls) {
  // Ten seconds without progress make a read or write fail, so a silent client cannot hold its
  // thread for good.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  SSL* ssl = nullptr;
  auto finish = [&] {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    {
      // Erased before the close: afterwards the kernel may give the same number to a new
      // connection, whose entry would then be lost.
      std::lock_guard g(conn_lock);
      open_fds.erase(fd);
    }
    ::close(fd);
  };
  if (tls) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) <= 0) {
      // Cleared so that finish() skips SSL_shutdown(), which must not follow a failed handshake.
      SSL_free(ssl);
      ssl = nullptr;
      finish();
      return;
    }
  }
  // Returns false alike for a closed connection, a timeout and an error.
  auto read_some = [&](QByteArray& buf) {
    char chunk[16384];
    const int n = ssl ? SSL_read(ssl, chunk, sizeof(chunk)) : static_cast<int>(::recv(fd, chunk, sizeof(chunk), 0));
    if (n > 0) buf.append(chunk, n);
    return n > 0;
  };
  auto write_all = [&](const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
      const int n = ssl ? SSL_write(ssl, data.constData() + done, static_cast<int>(data.size() - done))
                        : static_cast<int>(::send(fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return;
      done += n;
    }
  };

  QByteArray buf;
  qsizetype head_end = -1;
  // Reads until the blank line that ends the headers. A head that has grown past 1 MiB without
  // one, or a client that stops sending, closes the connection without an answer.
  while ((head_end = buf.indexOf("\r\n\r\n")) < 0) {
    if (buf.size() > (1 << 20) || !read_some(buf)) return finish();
  }
  FakeHttpRequest req;
  req.tls = tls;
  const QList<QByteArray> lines = buf.left(head_end).split('\n');
  const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
  req.method = QString::fromLatin1(request_line.value(0));
  req.target = QString::fromLatin1(request_line.value(1));
  // The query is cut off before decoding, so an encoded question mark stays part of the path.
  req.path = QUrl::fromPercentEncoding(req.target.section(QLatin1Char('?'), 0, 0).toLatin1());
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      req.headers.insert(QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(), QString::fromUtf8(lines[i].mid(colon + 1)).trimmed());
  }
  // A missing Content-Length counts as 0 and leaves the body empty.
  const qsizetype length = req.header(QStringLiteral("content-length")).toLongLong();
  // The reads above may already have taken in the start of the body.
  req.body = buf.mid(head_end + 4);
  while (req.body.size() < length) {
    if (!read_some(req.body)) return finish();
  }
  req.body.truncate(length);
  const QString type = req.header(QStringLiteral("content-type"));
  if (type.startsWith(QLatin1String("multipart/form-data"))) parse_multipart(req);
  else if (type.startsWith(QLatin1String("application/x-www-form-urlencoded"))) parse_form(req);

  const FakeHttpResponse resp = handler(req);
  // Sleeps in steps of 10 ms to notice stopping soon; a delay of 25 takes three steps, about 30
  // ms.
  for (int waited = 0; waited < resp.delay_ms && !stopping; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The handler has run by now, so a dropped request has still had its effect there.
  if (!resp.drop && !stopping) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + reason_phrase(resp.status).toLatin1() + "\r\n";
    out += "Content-Type: " + resp.content_type + "\r\n";
    out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& h : resp.headers) out += h.first + ": " + h.second + "\r\n";
    out += "\r\n" + resp.body;
    write_all(out);
  }
  finish();
}

// The context and both listeners must exist before the acceptor thread starts, as it uses them
// without a lock.
FakeHttpsServer::FakeHttpsServer(Handler handler) : d(std::make_unique<Impl>()) {
  d->handler = std::move(handler);
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
  d->make_tls_context();
  d->tls_fd = listen_loopback(d->port);
  d->plain_fd = listen_loopback(d->plain_port);
  d->acceptor = std::thread([this] { d->accept_loop(); });
}

// The acceptor is joined first, so that no connection can be added while the rest are closed down.
FakeHttpsServer::~FakeHttpsServer() {
  d->stopping = true;
  d->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard g(d->conn_lock);
    // Wakes threads blocked in a read or write; closing the descriptor remains the job of
    // finish().
    for (int fd : d->open_fds) ::shutdown(fd, SHUT_RDWR);
    // Taken out so that the joins run without conn_lock: finish() needs that lock, and joining
    // while holding it would deadlock.
    threads.swap(d->connections);
  }
  for (auto& t : threads) t.join();
  ::close(d->tls_fd);
  ::close(d->plain_fd);
  SSL_CTX_free(d->ctx);
}

quint16 FakeHttpsServer::port() const { return d->port; }
quint16 FakeHttpsServer::plain_port() const { return d->plain_port; }
QString FakeHttpsServer::base_url() const { return QStringLiteral("https://127.0.0.1:%1").arg(d->port); }
QString FakeHttpsServer::plain_base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->plain_port); }
QString FakeHttpsServer::ca_file() const { return d->ca_path; }

QString FakeHttpsServer::reason_phrase(int status) {
  switch (status) {
    case 200: return QStringLiteral("OK");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 307: return QStringLiteral("Temporary Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 500: return QStringLiteral("Internal Server Error");
    case 503: return QStringLiteral("Service Unavailable");
    // Other codes are still sent with their own number, only with this general phrase.
    default: return QStringLiteral("Status");
  }
}

}  // namespace testsupport
