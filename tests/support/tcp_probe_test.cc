#include "support/tcp_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace rookvale {
namespace {

using namespace std::chrono_literals;

// A service timeout of 2562047h once wrapped the deadline into the past, so
// the probe gave up before trying.
TEST(ProbeTcp, AHugeTimeoutStillConnects) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  EXPECT_TRUE(ProbeTcp(address, 2562047h).ok());
  ::close(fd);
  Status refused = ProbeTcp(address, 2562047h);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "connecting to \"" + address + "\": connection refused");
}

}  // namespace
}  // namespace rookvale
