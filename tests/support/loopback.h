// A TCP socket on 127.0.0.1 with a port the kernel picks, for tests that
// need a listener (or a port known to be closed) without a server library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rookvale::testing {

struct LoopbackSocket {
  int fd = -1;  // -1 when the socket could not be set up
  int port = 0;
};

// Bound, and listening when backlog >= 0. The caller closes fd.
inline LoopbackSocket BindLoopback(int backlog) {
  LoopbackSocket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      (backlog >= 0 && ::listen(s.fd, backlog) != 0) ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (s.fd >= 0) ::close(s.fd);
    return {};
  }
  s.port = ntohs(addr.sin_port);
  return s;
}

}  // namespace rookvale::testing
