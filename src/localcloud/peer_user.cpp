#include "localcloud/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace localcloud {

namespace {

// An address and port as the connection's four-tuple needs them: IPv4 when the address is one
// (also when it came v4-mapped in an IPv6 address), else IPv6.
struct End {
  bool v4 = false;
  in_addr a4{};
  in6_addr a6{};
  uint16_t port = 0;  // host order
};

std::optional<End> end_of(const sockaddr_storage& s) {
  End e;
  if (s.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
    e.v4 = true;
    e.a4 = v4.sin_addr;
    e.port = ntohs(v4.sin_port);
  } else if (s.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
    e.port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      e.v4 = true;
      std::memcpy(&e.a4, v6.sin6_addr.s6_addr + 12, 4);
    } else {
      e.a6 = v6.sin6_addr;
    }
  } else {
    return std::nullopt;
  }
  return e;
}

bool is_loopback(const End& e) {
  return e.v4 ? (ntohl(e.a4.s_addr) >> 24) == 127 : IN6_IS_ADDR_LOOPBACK(&e.a6);
}

// The end as the socket tables write it: each 32-bit word of the address as the kernel holds it,
// in hexadecimal, then the port ("0100007F:B98D" for 127.0.0.1 on a little-endian machine).
// IPv4 ends appear in tcp6 too, v4-mapped, when the program used an IPv6 socket.
std::string table_text(const End& e, bool in_tcp6) {
  char buf[64];
  if (!in_tcp6) {
    if (!e.v4) return {};
    std::snprintf(buf, sizeof buf, "%08X:%04X", e.a4.s_addr, e.port);
    return buf;
  }
  in6_addr a = e.a6;
  if (e.v4) {
    std::memset(&a, 0, sizeof a);
    a.s6_addr[10] = a.s6_addr[11] = 0xff;
    std::memcpy(a.s6_addr + 12, &e.a4, 4);
  }
  uint32_t w[4];
  std::memcpy(w, a.s6_addr, sizeof w);
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], e.port);
  return buf;
}

// A socket in TIME_WAIT, or one no program holds any more (inode 0), is nobody's program: the
// tables show such rows with user 0.
bool held_by_a_program(int state, unsigned long inode) { return state != TCP_TIME_WAIT && inode != 0; }

std::atomic<bool> g_kernel_names_sockets{false};

// The kernel's answer for the client's socket by its exact four-tuple; answered is false when
// it did not name a socket.
std::optional<uid_t> ask_kernel(const End& client, const End& server, bool& answered) {
  answered = false;
  if (client.v4 != server.v4) return std::nullopt;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;  // one socket, looked up by its four-tuple
  msg.head.nlmsg_seq = 1;
  msg.req.sdiag_family = client.v4 ? AF_INET : AF_INET6;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The client's socket: its own end is src, the service's is dst.
  msg.req.id.idiag_sport = htons(client.port);
  msg.req.id.idiag_dport = htons(server.port);
  if (client.v4) {
    msg.req.id.idiag_src[0] = client.a4.s_addr;
    msg.req.id.idiag_dst[0] = server.a4.s_addr;
  } else {
    std::memcpy(msg.req.id.idiag_src, &client.a6, 16);
    std::memcpy(msg.req.id.idiag_dst, &server.a6, 16);
  }
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> uid;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do n = ::recv(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && h->nlmsg_len <= static_cast<size_t>(n)) {
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // ENOENT also comes from a kernel without the TCP part of sock_diag: it says "no such
        // socket" only once the kernel has named one. Until then the tables decide.
        answered = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT && g_kernel_names_sockets;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        answered = true;
        g_kernel_names_sockets = true;
        if (m->id.idiag_sport == htons(client.port) && m->id.idiag_dport == htons(server.port) &&
            held_by_a_program(m->idiag_state, m->idiag_inode))
          uid = m->idiag_uid;
      }
    }
  }
  ::close(fd);
  return uid;
}

}  // namespace

std::optional<uid_t> loopback_peer_user(const sockaddr_storage& remote, const sockaddr_storage& local) {
  const auto client = end_of(remote), server = end_of(local);
  if (!client || !server || !is_loopback(*client) || !is_loopback(*server)) return std::nullopt;
  bool answered = false;
  const auto uid = ask_kernel(*client, *server, answered);
  if (answered) return uid;
  return loopback_peer_user_from_tables(remote, local);
}

std::optional<uid_t> loopback_peer_user_from_tables(const sockaddr_storage& remote, const sockaddr_storage& local,
                                                    const std::string& tables_dir) {
  const auto client = end_of(remote), server = end_of(local);
  if (!client || !server || !is_loopback(*client) || !is_loopback(*server)) return std::nullopt;
  for (const bool tcp6 : {false, true}) {
    // The client's own socket: its local end is the peer's address and port, its far end ours.
    const std::string want_local = table_text(*client, tcp6), want_remote = table_text(*server, tcp6);
    if (want_local.empty() || want_remote.empty()) continue;
    std::ifstream in(tables_dir + (tcp6 ? "/tcp6" : "/tcp"));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local_col, remote_col, state, queues, timer, retransmits;
      long uid = -1, timeout = 0;
      unsigned long inode = 0;
      if (!(fields >> sl >> local_col >> remote_col >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode))
        continue;
      if (local_col != want_local || remote_col != want_remote) continue;
      int st = 0;
      try {
        st = std::stoi(state, nullptr, 16);
      } catch (...) {
        continue;
      }
      if (uid >= 0 && held_by_a_program(st, inode)) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace localcloud
