// The local service on HTTPS, 127.0.0.1 only: cpp-httplib's server in front of CloudService.
#pragma once

#include <memory>
#include <string>

#include "localcloud/cloud_service.h"

namespace localcloud {

constexpr int kDefaultPort = 47613;
// What the program reads of one answer is at most 64 MB, so a sheet whose packed text is larger
// could never come down to another device: the service takes requests up to that size and
// answers 413 beyond. Sheets travel packed (gzip, Base64 in lines of 76 with CR LF, url-encoded:
// about 1.5 times the gzip size), so this takes the program's largest sheet, 64 MB of text, when
// it compresses as prose does (to a third or a half), and any text up to 40 MB however little it
// compresses; a check list of kMaxListRecords records takes about 15 MB.
constexpr size_t kMaxBodyBytes = 64u << 20;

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
