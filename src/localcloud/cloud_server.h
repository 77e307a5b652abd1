// The local service on HTTPS, 127.0.0.1 only: cpp-httplib's server in front of CloudService.
#pragma once

#include <memory>
#include <string>

#include "localcloud/cloud_service.h"

namespace localcloud {

constexpr int kDefaultPort = 47613;
constexpr size_t kMaxBodyBytes = 32u << 20;

class CloudServer {
 public:
  CloudServer(CloudService& service, const std::string& cert_chain, const std::string& key);
  ~CloudServer();
  bool valid() const;
  // Binds 127.0.0.1:port (0: any free port); the bound port, or -1.
  int bind(int port);
  void serve();  // until stop()
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace localcloud
