// The local service's own certificate authority, made on first start in its data folder: the
// authority ("ca.pem", kept with its key) and a server certificate for 127.0.0.1 and localhost
// signed by it, renewed when it nears its end or is not valid yet.
#pragma once

#include <ctime>
#include <string>

namespace localcloud {

struct TlsFiles {
  std::string ca_cert;       // the authority's certificate: what clients trust
  std::string server_chain;  // the server certificate followed by the authority's
  std::string server_key;
};

// Makes what is missing, expired or not yet valid at now under dir (0700; keys 0600). False with
// error set on failure.
bool ensure_tls_files(const std::string& dir, TlsFiles& files, std::string& error,
                      std::time_t now = std::time(nullptr));

}  // namespace localcloud
