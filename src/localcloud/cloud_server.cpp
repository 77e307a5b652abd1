#include "localcloud/cloud_server.h"

#include <httplib.h>
#include <unistd.h>

#include "localcloud/peer_user.h"

namespace localcloud {

struct CloudServer::Impl {
  CloudService& service;
  httplib::SSLServer server;
  Impl(CloudService& s, const std::string& cert, const std::string& key) : service(s), server(cert.c_str(), key.c_str()) {}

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
    const ServiceResponse r = service.handle(req);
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
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);
  s.set_keep_alive_max_count(20);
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
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Patch(".*", handler);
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

bool CloudServer::valid() const { return d->server.is_valid(); }

int CloudServer::bind(int port) {
  if (port == 0) return d->server.bind_to_any_port("127.0.0.1");
  return d->server.bind_to_port("127.0.0.1", port) ? port : -1;
}

void CloudServer::serve() { d->server.listen_after_bind(); }
void CloudServer::stop() { d->server.stop(); }

}  // namespace localcloud
