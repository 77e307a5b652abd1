#include "localcloud/peer_user.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace localcloud {

namespace {

// "0100007F:B98D" -> 0xB98D: the port of an address column of /proc/net/tcp.
int port_of(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  try {
    return std::stoi(address.substr(colon + 1), nullptr, 16);
  } catch (...) {
    return -1;
  }
}

// Loopback addresses as the tables write them: 127.x.x.x in IPv4 (host byte order), ::1 and
// ::ffff:127.x.x.x in IPv6.
bool is_loopback(const std::string& address) {
  const std::string host = address.substr(0, address.rfind(':'));
  if (host.size() == 8) return host.substr(6, 2) == "7F";
  if (host.size() == 32)
    return host == "00000000000000000000000001000000" ||
           (host.substr(0, 24) == "0000000000000000FFFF0000" && host.substr(30, 2) == "7F");
  return false;
}

}  // namespace

std::optional<uid_t> loopback_peer_user(int remote_port, int local_port, const std::string& tables_dir) {
  for (const char* table : {"/tcp", "/tcp6"}) {
    std::ifstream in(tables_dir + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits;
      long uid = -1;
      if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
      // The client's own socket: its local end is the peer's port, its far end our port.
      if (port_of(local) == remote_port && port_of(remote) == local_port && is_loopback(local) && is_loopback(remote) &&
          uid >= 0)
        return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace localcloud
