// Who is on the other end of a loopback connection: the local service serves only the user it
// runs as, because every user of the computer can reach 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace localcloud {

// The user owning the socket that connects from remote_port to local_port on the loopback
// interface, read from the kernel's socket tables (/proc/net/tcp and tcp6); none when the
// connection is not found there. tables_dir is for tests.
std::optional<uid_t> loopback_peer_user(int remote_port, int local_port,
                                        const std::string& tables_dir = "/proc/net");

}  // namespace localcloud
