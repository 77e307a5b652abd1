#include "localcloud/cloud_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "localcloud/peer_user.h"

namespace localcloud {

namespace {

using Clock = std::chrono::steady_clock;

// A connection that has said nothing yet (or, between two requests, nothing more) waits in the
// acceptor's poll set, not in a worker: a program can open one and stay silent.
constexpr auto kFirstWordLimit = std::chrono::seconds(5);
constexpr auto kKeepAliveLimit = std::chrono::seconds(5);
// Once it speaks it holds a worker: the TLS handshake and then each whole request (head and body)
// must arrive within this, however the peer spaces its bytes.
constexpr auto kRequestLimit = std::chrono::seconds(5);
constexpr int kWriteLimitMs = 30000;  // the peer not reading our answer
constexpr size_t kWorkers = 8;       // at the start
constexpr size_t kMaxWorkers = 64;   // when that many are busy with slow peers
constexpr size_t kMaxWaiting = 512;   // connections held silent at once; beyond, new ones are closed
constexpr int kMaxRequestsPerConnection = 100;
constexpr size_t kTrimAfterBytes = 1u << 20;
constexpr auto kLingerLimit = std::chrono::seconds(2);  // what a refused body may still send
// The program's forms have a handful of fields (a sheet's upload nine, a multipart one two): a
// form of more is refused before it is taken apart, which would cost some fifty bytes of
// bookkeeping for every field however short.
constexpr size_t kMaxFormFields = 256;

std::string too_large_answer(size_t limit) {
  return "{\"code\":413,\"msg\":\"the request is larger than the service takes (" + std::to_string(limit >> 20) +
         " MB)\"}";
}

// A request the HTTP layer cannot read is answered in plain text, not in the API's envelope: the
// program takes a 400 envelope to a new sheet for the service's word that its folder is gone.
constexpr const char* kUnreadable = "the request is malformed";

std::string too_many_fields_answer() {
  return "{\"code\":413,\"msg\":\"the form holds more than " + std::to_string(kMaxFormFields) + " fields\"}";
}

// A TLS alert record "access_denied" (fatal), what another user's connection gets instead of a
// handshake: its program then says why instead of reporting a broken connection.
constexpr unsigned char kAccessDenied[] = {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x31};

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One piece of a url-encoded form, decoded ("+" a blank, %XX a byte; a stray "%" stays).
std::string form_decoded(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A url-encoded body into its fields, each value decoded straight from the body: a form of a
// sheet's size is held once more, not three times (a field met twice keeps its last value).
void decode_form(const std::string& body, std::map<std::string, std::string>& form) {
  const std::string_view all(body);
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find('&', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view pair = all.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      form[form_decoded(pair.substr(0, eq))] =
          eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
    }
    start = end + 1;
  }
}

// Fields of a url-encoded body: at most kMaxFormFields + 1 is counted.
size_t form_fields(const std::string& body) {
  size_t n = 1;
  for (size_t at = body.find('&'); at != std::string::npos && n <= kMaxFormFields; at = body.find('&', at + 1)) ++n;
  return n;
}

struct Connection;
thread_local Connection* t_serving = nullptr;  // the worker's connection, for a door's drop
// Set by a handler that answered without reading the whole body: what is left of it is no next
// request, so the connection ends after the answer.
thread_local bool t_close_after = false;
thread_local bool t_last_request = false;  // the library already says "Connection: close"

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;  // none before the handshake
  sockaddr_storage remote{}, local{};
  int requests = 0;
  Clock::time_point deadline;  // silent: until it must speak; in a worker: until the request is in
  bool timed_out = false;      // a read of this request waited until the deadline

  // Waits for the peer's bytes until the deadline.
  bool readable() {
    if (wait_for(fd, POLLIN, millis_until(deadline))) return true;
    timed_out = timed_out || millis_until(deadline) == 0;
    return false;
  }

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
  bool is_readable() const override {
    return SSL_has_pending(c_.ssl) || c_.readable();
  }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, kWriteLimitMs); }
  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      ERR_clear_error();  // SSL_get_error reads the thread's queue, which other connections share
      const int n = SSL_read(c_.ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
      if (n > 0) return n;
      const int err = SSL_get_error(c_.ssl, n);
      if (err == SSL_ERROR_WANT_READ && c_.readable()) continue;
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
      if (err == SSL_ERROR_WANT_READ && wait_for(c_.fd, POLLIN, kWriteLimitMs)) continue;
      return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip_and_port(c_.remote, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip_and_port(c_.local, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
};

// The Host of a request to the service: 127.0.0.1 or localhost (what its certificate names), with
// the port it listens on; every client it points at itself sends the port.
bool own_host(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string name = host.substr(0, host.size() - suffix.size());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return name == "127.0.0.1" || name == "localhost";
}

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
  int port = 0;  // the bound one
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  size_t max_body = kMaxBodyBytes;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Connection> work;      // connections with something to read
  std::vector<std::thread> workers;  // started by the acceptor, joined when it ends
  size_t busy = 0;                   // workers serving a connection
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
      // Every user of the computer can reach 127.0.0.1, and the accounts here have no password:
      // only the programs of the user the service runs as are served. Whose connection it is, is
      // known before it says anything, so another user's is refused unread (no handshake, no
      // worker) and can never crowd out the user's own programs.
      const auto peer = loopback_peer_user(c.remote, c.local);
      if (!peer || *peer != geteuid()) {
        (void)!::send(c.fd, kAccessDenied, sizeof kAccessDenied, MSG_DONTWAIT | MSG_NOSIGNAL);
        c.close();
        continue;
      }
      if (waiting.size() >= kMaxWaiting) {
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
        // A worker stays with a slow peer until its request is in (kRequestLimit at most): a
        // connection that finds them all so held gets a new one instead of waiting its turn.
        try {
          while (busy + work.size() > workers.size() && workers.size() < kMaxWorkers)
            workers.emplace_back([this] { worker(); });
        } catch (const std::system_error&) {
          // no thread to be had: the connection waits for one of the others
        }
        ready.notify_all();
      }
      if (fds[0].revents & POLLIN) accept_new();
    }
  }

  bool handshake(Connection& c) {
    c.ssl = SSL_new(ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return false;
    const auto until = c.deadline;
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

  // The end of a connection whose last request's body was left unread. The peer may still be
  // sending it, and a socket closed with bytes unread is reset, which can take the answer with
  // it before the peer reads it: what still comes is read and passed over for a moment first
  // (not while the service stops, which would wait for it).
  void close_unread(Connection& c) {
    if (stopping) return c.close();
    if (c.ssl) {
      ERR_clear_error();
      SSL_shutdown(c.ssl);
      ERR_clear_error();
    }
    ::shutdown(c.fd, SHUT_WR);
    const auto until = Clock::now() + kLingerLimit;
    char buf[16384];
    while (wait_for(c.fd, POLLIN, millis_until(until)) && ::recv(c.fd, buf, sizeof buf, 0) > 0) {
    }
    c.close();
  }

  // One connection with something to read: its requests as long as they come without a pause.
  void serve_connection(Connection c) {
    c.deadline = Clock::now() + kRequestLimit;
    if (!c.ssl && !handshake(c)) return c.close();
    TlsStream stream(c);
    t_serving = &c;
    for (;;) {
      if (c.requests > 0) c.deadline = Clock::now() + kRequestLimit;
      const bool last = ++c.requests >= kMaxRequestsPerConnection || stopping;
      bool closed = false;
      t_close_after = false;
      t_last_request = last;
      c.timed_out = false;
      const bool ok = server.process_request(stream, last, closed, [](httplib::Request&) {});
      if (t_close_after) return close_unread(c);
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
        ++busy;
      }
      serve_connection(c);
      std::lock_guard<std::mutex> lock(mutex);
      --busy;
    }
  }

  // The connection ends after this answer, and the peer is told so (the library says it itself
  // on the last request of a connection or when the peer asked for it).
  static void close_after(const httplib::Request& in, httplib::Response& out) {
    t_close_after = true;
    if (!t_last_request && in.get_header_value("Connection") != "close") out.set_header("Connection", "close");
  }

  static void refuse(const httplib::Request& in, httplib::Response& out, int status, const std::string& body,
                     const char* type = "application/json") {
    out.status = status;
    close_after(in, out);
    out.set_content(body, type);
  }

  // Requests with a body read it here instead of through the library's own reading, which refuses
  // url-encoded forms over 8 KB (every sheet of a few pages) before any handler runs. The whole
  // body is still bounded by the payload limit (kMaxBodyBytes), past which the library answers 413.
  void handle_with_body(const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& read) {
    // The program never packs a request: a packed body would unpack past every limit counted on
    // the wire (36 kB of gzip make 18 MB of empty parts), so one is not read at all.
    const std::string encoding = in.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity")
      return refuse(in, out, 415, R"({"code":415,"msg":"a request body must not be content-encoded"})");
    std::string body;
    std::vector<UploadedFile> parts;
    // A body without a length (chunked) is counted as it comes.
    size_t taken = 0;
    bool too_large = false, too_many = false;
    auto take = [&](size_t n) {
      taken += n;
      too_large = too_large || taken > max_body;
      return !too_large;
    };
    bool ok = false;
    if (in.is_multipart_form_data()) {
      ok = read(
          [&](const httplib::MultipartFormData& f) {
            // Past the last part taken the rest is read and passed over (it is bounded by the
            // payload and time limits), so that the peer is there to read the refusal.
            too_many = too_many || parts.size() >= kMaxFormFields;
            if (!too_many) parts.push_back({f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&](const char* data, size_t n) {
            if (parts.empty() || !take(n)) return false;
            if (!too_many) parts.back().data.append(data, n);
            return true;
          });
    } else {
      const unsigned long long length = std::strtoull(in.get_header_value("Content-Length").c_str(), nullptr, 10);
      if (length <= max_body) body.reserve(static_cast<size_t>(length));
      ok = read([&](const char* data, size_t n) {
        if (!take(n)) return false;
        body.append(data, n);
        return true;
      });
    }
    if (ok && too_many) {
      out.status = 413;
      return out.set_content(too_many_fields_answer(), "application/json");
    }
    if (!ok) {
      std::vector<UploadedFile>().swap(parts);
      std::string().swap(body);
      if (too_large || out.status == 413) return refuse(in, out, 413, too_large_answer(max_body));
      // A body cut off by the time limit is no malformed request: the peer may send it again
      // (a program starved of the processor, a large sheet on a busy machine).
      if (t_serving && t_serving->timed_out)
        return refuse(in, out, 408, R"({"code":408,"msg":"the request did not arrive in time"})");
      return refuse(in, out, 400, kUnreadable, "text/plain");
    }
    if (!in.is_multipart_form_data() && form_fields(body) > kMaxFormFields) {
      out.status = 413;
      return out.set_content(too_many_fields_answer(), "application/json");
    }
    handle(in, out, std::move(body), std::move(parts));
  }

  void handle(const httplib::Request& in, httplib::Response& out, std::string body = {},
              std::vector<UploadedFile> parts = {}) {
    size_t request_size = body.size();
    for (const auto& part : parts) request_size += part.data.size();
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
      for (auto& part : parts) {
        if (part.filename.empty())
          req.form[part.field] = std::move(part.data);
        else
          req.files.push_back(std::move(part));
      }
    } else if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
      decode_form(body, req.form);
      if (!door) std::string().swap(body);  // a door sees the body as it came
    }
    ServiceResponse r;
    if (!door) {
      r = service.handle(req);
    } else {
      DoorRequest seen{std::move(req), in.target, {in.headers.begin(), in.headers.end()}, std::move(body)};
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
    // A large request or answer (a sheet of megabytes, the check of a large library) leaves its
    // pages to the allocator, which keeps them once freed; they are given back, so that one such
    // request does not hold its size for the rest of the run.
    if (request_size >= kTrimAfterBytes || r.body.size() >= kTrimAfterBytes) {
      req = ServiceRequest();
      malloc_trim(0);
    }
  }
};

CloudServer::CloudServer(CloudService& service, const std::string& cert_chain, const std::string& key)
    : d(std::make_unique<Impl>(service, cert_chain, key)) {
  // Bodies, forms and answers of megabytes are mapped apart and go back to the system when freed.
  // By default the allocator raises this threshold to the size of each such block freed, after
  // which the next ones are carved from the workers' heaps, where they stay.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes / 4));
  auto& s = d->server;
  s.set_payload_max_length(kMaxBodyBytes);
  // Only requests for the service's own address: a web page under a name of its own that
  // resolves to 127.0.0.1 (a re-bound DNS name) must not get the service's answers as its own.
  s.set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
    if (own_host(in.get_header_value("Host"), d->port)) return httplib::Server::HandlerResponse::Unhandled;
    out.status = 421;
    out.set_content(R"({"code":421,"msg":"this service answers only for its own address"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto handler = [this](const httplib::Request& in, httplib::Response& out) { d->handle(in, out); };
  const auto with_body = [this](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& read) {
    d->handle_with_body(in, out, read);
  };
  s.Get(".*", handler);
  s.Post(".*", with_body);
  s.Put(".*", with_body);
  s.Delete(".*", with_body);
  s.Patch(".*", with_body);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
    out.status = 500;
    out.set_content(R"({"code":500,"msg":"internal error"})", "application/json");
  });
  s.set_error_handler([this](const httplib::Request&, httplib::Response& out) {
    const size_t limit = d->max_body;
    if (!out.body.empty()) return;
    if (out.status == 413) return out.set_content(too_large_answer(limit), "application/json");
    if (out.status == 400) return out.set_content(kUnreadable, "text/plain");
    out.set_content("{\"code\":" + std::to_string(out.status) + ",\"msg\":\"error\"}", "application/json");
  });
}

CloudServer::~CloudServer() = default;

void CloudServer::set_max_body_bytes(size_t bytes) {
  d->max_body = bytes;
  d->server.set_payload_max_length(bytes);
}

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
  d->port = ntohs(a.sin_port);
  return d->port;
}

void CloudServer::serve() {
  if (d->listen_fd < 0 || !valid()) return;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    for (size_t i = 0; i < kWorkers; ++i) d->workers.emplace_back([this] { d->worker(); });
  }
  d->accept_loop();
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stopping = true;
    d->ready.notify_all();
  }
  for (auto& t : d->workers) t.join();
  d->workers.clear();
}

void CloudServer::set_door(DoorHook door) { d->door = std::move(door); }

void CloudServer::stop() {
  d->stopping = true;
  d->poke();
  std::lock_guard<std::mutex> lock(d->mutex);
  d->ready.notify_all();
}

}  // namespace localcloud
