// The local service on HTTPS, 127.0.0.1 only: cpp-httplib's server in front of CloudService.
#pragma once

#include <memory>
#include <string>

#include "localcloud/cloud_service.h"

namespace localcloud {

constexpr int kDefaultPort = 47613;
// The largest sheet the program holds is 64 MB of text (what its client unpacks, and what an
// exchange file may carry). Sent as the program sends it (gzip, Base64 in lines of 76 with CR LF,
// then url-encoded), text that does not compress grows to about 1.52 times its size (4/3 for
// Base64, a sixteenth more for "+" and "/" as %2B and %2F, and 6 bytes a line for %0D%0A): 97 MB.
// A request of 128 MB takes any such sheet, for storing as for publishing, and a check list of
// the service's largest (kMaxListRecords records of a few hundred bytes each).
constexpr size_t kMaxBodyBytes = 128u << 20;

class CloudServer {
 public:
  CloudServer(CloudService& service, const std::string& cert_chain, const std::string& key);
  ~CloudServer();
  bool valid() const;
  // The largest request body taken (kMaxBodyBytes unless set); larger ones are answered 413.
  void set_max_body_bytes(size_t bytes);
  // Binds 127.0.0.1:port (0: any free port); the bound port, or -1.
  int bind(int port);
  void serve();  // until stop()
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace localcloud
