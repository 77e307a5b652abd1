// The local service on HTTPS, 127.0.0.1 only: cpp-httplib's server in front of CloudService.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A door in front of the service, for a program that runs it in its own process (tests keep a
// log and inject faults there). It is called once a request has been read (`answered` false)
// and again with the service's answer (`answered` true); it may block (a delay, an answer held
// back), and its verdict decides what the peer gets.
struct DoorRequest {
  ServiceRequest request;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
enum class DoorVerdict {
  Pass,    // before: on to the service; after: send the answer
  Answer,  // send `answer` as the door wrote it (before: the service never sees the request)
  Drop,    // close the connection without an answer (after: the service did the work)
};
using DoorHook = std::function<DoorVerdict(const DoorRequest&, ServiceResponse& answer, bool answered)>;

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
  void set_door(DoorHook door);  // before serve()

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace localcloud
