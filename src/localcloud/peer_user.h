// Who is on the other end of a loopback connection: the local service serves only the user it
// runs as, because every user of the computer can reach 127.0.0.1.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace localcloud {

// The user owning the client's socket of an accepted loopback connection (remote: the peer's
// address and port, local: the service's), asked of the kernel by the connection's exact
// addresses and ports (sock_diag; the socket tables of /proc/net when that is unavailable).
// None when no live socket of a program has those four: a port number alone says nothing, since
// another user may bind the same port on another loopback address.
std::optional<uid_t> loopback_peer_user(const sockaddr_storage& remote, const sockaddr_storage& local);

// The same from the socket tables alone (/proc/net/tcp and tcp6); tables_dir is for tests.
std::optional<uid_t> loopback_peer_user_from_tables(const sockaddr_storage& remote, const sockaddr_storage& local,
                                                    const std::string& tables_dir = "/proc/net");

}  // namespace localcloud
