#include "localcloud/cloud_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "localcloud/peer_user.h"

namespace localcloud {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that has said nothing yet (or, between two requests, nothing more) waits in the
// acceptor's poll set, not in a worker: any program of any user can open one and stay silent.
constexpr auto kFirstWordLimit = std::chrono::seconds(5);
constexpr auto kKeepAliveLimit = std::chrono::seconds(5);
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
constexpr int kReadLimitMs = 10000;   // between two pieces of one request
constexpr int kWriteLimitMs = 30000;  // the peer not reading our answer
constexpr int kWorkers = 8;
constexpr size_t kMaxWaiting = 512;   // connections held silent at once; beyond, new ones are closed
constexpr size_t kMaxForeignWaiting = 8;
constexpr int kMaxRequestsPerConnection = 100;

int millis_until(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

void ip_and_port(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    port = ntohs(v6->sin6_port);
  }
  ip = buf;
}

struct Connection;
thread_local Connection* t_serving = nullptr;  // the worker's connection, for a door's drop

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;  // none before the handshake
  sockaddr_storage remote{}, local{};
  int requests = 0;
  bool ours = false;  // the peer runs as the user the service runs as
  Clock::time_point deadline;

  void close() {
    if (ssl) {
      ERR_clear_error();
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
      ssl = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// One TLS connection as cpp-httplib's request parser reads and writes it (the socket is
// non-blocking; every wait is bounded).
class TlsStream : public httplib::Stream {
 public:
  explicit TlsStream(Connection& c) : c_(c) {}
  bool is_readable() const override { return SSL_has_pending(c_.ssl) || wait_for(c_.fd, POLLIN, kReadLimitMs); }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, kWriteLimitMs); }
  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      ERR_clear_error();  // SSL_get_error reads the thread's queue, which other connections share
      const int n = SSL_read(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (n > 0) return n;
      const int err = SSL_get_error(c_.ssl, n);
      if (err == SSL_ERROR_WANT_READ && wait_for(c_.fd, POLLIN, kReadLimitMs)) continue;
      if (err == SSL_ERROR_WANT_WRITE && wait_for(c_.fd, POLLOUT, kWriteLimitMs)) continue;
      return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      ERR_clear_error();
      const int n = SSL_write(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (n > 0) return n;
      const int err = SSL_get_error(c_.ssl, n);
      if (err == SSL_ERROR_WANT_WRITE && wait_for(c_.fd, POLLOUT, kWriteLimitMs)) continue;
      if (err == SSL_ERROR_WANT_READ && wait_for(c_.fd, POLLIN, kReadLimitMs)) continue;
      return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip_and_port(c_.remote, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip_and_port(c_.local, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
};

// cpp-httplib's router and request parser, fed by our own accept loop: its own loop hands every
// accepted connection to a worker at once, where a silent one waits out the read limit.
class Router : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

}  // namespace

struct CloudServer::Impl {
  CloudService& service;
  Router server;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Connection> work;      // connections with something to read
  std::vector<Connection> waiting;  // silent ones; the acceptor's alone (returns come through `back`)
  std::vector<Connection> back;     // kept alive by a worker, to wait again
  DoorHook door;

  Impl(CloudService& s, const std::string& cert, const std::string& key) : service(s) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~Impl() {
    for (auto& c : waiting) c.close();
    for (auto& c : work) c.close();
    for (auto& c : back) c.close();
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    if (ctx) SSL_CTX_free(ctx);
  }

  void poke() {
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
  }

  void accept_new() {
    for (;;) {
      Connection c;
      socklen_t len = sizeof c.remote;
      c.fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&c.remote), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c.fd < 0) return;
      len = sizeof c.local;
      ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&c.local), &len);
      std::string ip;
      int remote_port = 0, local_port = 0;
      ip_and_port(c.remote, ip, remote_port);
      ip_and_port(c.local, ip, local_port);
      // Whose connection it is, is known before it says anything: another user's gets its
      // refusal to one request, and only a few of them may wait at once, so they can never crowd
      // out the user's own programs.
      const auto peer = loopback_peer_user(remote_port, local_port);
      c.ours = peer && *peer == geteuid();
      const size_t foreign =
          static_cast<size_t>(std::count_if(waiting.begin(), waiting.end(), [](const Connection& w) { return !w.ours; }));
      if (waiting.size() >= kMaxWaiting || (!c.ours && foreign >= kMaxForeignWaiting)) {
        c.close();
        continue;
      }
      const int one = 1;
      ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      c.deadline = Clock::now() + kFirstWordLimit;
      waiting.push_back(c);
    }
  }

  // The acceptor: new connections and silent ones, until stop().
  void accept_loop() {
    std::vector<pollfd> fds;
    while (!stopping) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& c : back) waiting.push_back(c);
        back.clear();
      }
      fds.assign({{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      for (const auto& c : waiting) {
        fds.push_back({c.fd, POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      const int r = ::poll(fds.data(), fds.size(), millis_until(next));
      if (r < 0 && errno != EINTR) break;
      if (stopping) break;
      if (fds[1].revents) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      const auto now = Clock::now();
      std::vector<Connection> still;
      std::vector<Connection> to_work;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Connection& c = waiting[i];
        if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) to_work.push_back(c);
        else if (c.deadline <= now) c.close();
        else still.push_back(c);
      }
      waiting.swap(still);
      if (!to_work.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& c : to_work) work.push_back(c);
        ready.notify_all();
      }
      if (fds[0].revents & POLLIN) accept_new();
    }
  }

  bool handshake(Connection& c) {
    c.ssl = SSL_new(ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return false;
    const auto until = Clock::now() + kHandshakeLimit;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_accept(c.ssl);
      if (r == 1) return true;
      const int err = SSL_get_error(c.ssl, r);
      if (err == SSL_ERROR_WANT_READ && wait_for(c.fd, POLLIN, millis_until(until))) continue;
      if (err == SSL_ERROR_WANT_WRITE && wait_for(c.fd, POLLOUT, millis_until(until))) continue;
      ERR_clear_error();
      SSL_free(c.ssl);
      c.ssl = nullptr;  // no close_notify on a connection that never spoke TLS
      return false;
    }
  }

  // One connection with something to read: its requests as long as they come without a pause.
  void serve_connection(Connection c) {
    if (!c.ssl && !handshake(c)) return c.close();
    TlsStream stream(c);
    t_serving = &c;
    for (;;) {
      const bool last = ++c.requests >= kMaxRequestsPerConnection || !c.ours || stopping;
      bool closed = false;
      const bool ok = server.process_request(stream, last, closed, [](httplib::Request&) {});
      if (!ok || closed || last) return c.close();
      if (SSL_has_pending(c.ssl)) continue;
      char probe;
      if (::recv(c.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0) continue;
      c.deadline = Clock::now() + kKeepAliveLimit;
      std::lock_guard<std::mutex> lock(mutex);
      back.push_back(c);
      poke();
      return;
    }
  }

  void worker() {
    for (;;) {
      Connection c;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return stopping || !work.empty(); });
        if (work.empty()) return;
        c = work.front();
        work.pop_front();
      }
      serve_connection(c);
    }
  }

  void handle(const httplib::Request& in, httplib::Response& out) {
    ServiceRequest req;
    req.method = in.method;
    req.path = in.path;
    req.authorization = in.get_header_value("Authorization");
    // The query comes from the target alone; a url-encoded body is the form.
    const size_t q = in.target.find('?');
    if (q != std::string::npos) {
      httplib::Params params;
      httplib::detail::parse_query_text(in.target.substr(q + 1), params);
      for (const auto& [k, v] : params) req.query.emplace(k, v);
    }
    if (in.is_multipart_form_data()) {
      for (const auto& [name, part] : in.files) {
        if (part.filename.empty())
          req.form[name] = part.content;
        else
          req.files.push_back({name, part.filename, part.content_type, part.content});
      }
    } else if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
      httplib::Params params;
      httplib::detail::parse_query_text(in.body, params);
      for (const auto& [k, v] : params) req.form[k] = v;
    }
    ServiceResponse r;
    if (!door) {
      r = service.handle(req);
    } else {
      DoorRequest seen{std::move(req), in.target, {in.headers.begin(), in.headers.end()}, in.body};
      DoorVerdict v = door(seen, r, false);
      if (v == DoorVerdict::Pass) {
        r = service.handle(seen.request);
        v = door(seen, r, true);
      }
      if (v == DoorVerdict::Drop) {
        if (t_serving) ::shutdown(t_serving->fd, SHUT_RDWR);  // the answer's write fails; the peer sees the close
        return;
      }
    }
    out.status = r.status;
    if (!r.location.empty()) out.set_header("Location", r.location);
    out.set_header("Cache-Control", "no-store");
    out.set_header("X-Content-Type-Options", "nosniff");
    out.set_content(r.body, r.content_type.c_str());
  }
};

CloudServer::CloudServer(CloudService& service, const std::string& cert_chain, const std::string& key)
    : d(std::make_unique<Impl>(service, cert_chain, key)) {
  auto& s = d->server;
  s.set_payload_max_length(kMaxBodyBytes);
  // Every user of the computer can reach 127.0.0.1, and the accounts here have no password:
  // only connections of the user the service runs as are answered.
  s.set_pre_routing_handler([](const httplib::Request& in, httplib::Response& out) {
    const auto peer = loopback_peer_user(in.remote_port, in.local_port);
    if (peer && *peer == geteuid()) return httplib::Server::HandlerResponse::Unhandled;
    out.status = 403;
    out.set_content(R"({"code":403,"msg":"this service answers only the user it runs as"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto handler = [this](const httplib::Request& in, httplib::Response& out) { d->handle(in, out); };
  // Bodies are read here (up to the payload limit): the library's own reader refuses a
  // url-encoded form over 8 KB, a limit compiled into it, and a sheet travels as one.
  const auto reading = [this](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& read) {
    httplib::Request whole = in;
    size_t total = 0;
    const auto within = [&total](size_t n) { return (total += n) <= kMaxBodyBytes; };
    const bool declared_large = std::strtoull(in.get_header_value("Content-Length").c_str(), nullptr, 10) > kMaxBodyBytes;
    bool ok = !declared_large;
    if (ok && in.is_multipart_form_data()) {
      std::string* part = nullptr;
      ok = read(
          [&](const httplib::MultipartFormData& file) {
            part = &whole.files.emplace(file.name, file)->second.content;
            return true;
          },
          [&](const char* data, size_t n) {
            if (part) part->append(data, n);
            return within(n);
          });
    } else if (ok) {
      ok = read([&](const char* data, size_t n) {
        whole.body.append(data, n);
        return within(n);
      });
    }
    if (!ok) {
      const bool large = declared_large || total > kMaxBodyBytes;
      out.status = large ? 413 : 400;
      out.set_header("Connection", "close");
      out.set_content(large ? R"({"code":413,"msg":"the request is too large"})" : R"({"code":400,"msg":"the form cannot be read"})",
                      "application/json");
      return;
    }
    d->handle(whole, out);
  };
  s.Get(".*", handler);
  s.Post(".*", reading);
  s.Put(".*", reading);
  s.Delete(".*", handler);
  s.Patch(".*", reading);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
    out.status = 500;
    out.set_content(R"({"code":500,"msg":"internal error"})", "application/json");
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& out) {
    if (!out.body.empty()) return;
    out.set_content("{\"code\":" + std::to_string(out.status) + ",\"msg\":\"error\"}", "application/json");
  });
}

CloudServer::~CloudServer() = default;

bool CloudServer::valid() const { return d->ctx != nullptr && d->wake[0] >= 0; }

int CloudServer::bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  if (d->listen_fd >= 0) ::close(d->listen_fd);
  d->listen_fd = fd;
  return ntohs(a.sin_port);
}

void CloudServer::serve() {
  if (d->listen_fd < 0 || !valid()) return;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this] { d->worker(); });
  d->accept_loop();
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stopping = true;
    d->ready.notify_all();
  }
  for (auto& t : workers) t.join();
}

void CloudServer::set_door(DoorHook door) { d->door = std::move(door); }

void CloudServer::stop() {
  d->stopping = true;
  d->poke();
  std::lock_guard<std::mutex> lock(d->mutex);
  d->ready.notify_all();
}

}  // namespace localcloud
