#include "support/tcp_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/loopback.h"

namespace rookvale {
namespace {

using namespace std::chrono_literals;

// A service timeout of 2562047h once wrapped the deadline into the past, so
// the probe gave up before trying.
TEST(ProbeTcp, AHugeTimeoutStillConnects) {
  testing::LoopbackSocket listener = testing::BindLoopback(1);
  ASSERT_GE(listener.fd, 0);
  const std::string address = "127.0.0.1:" + std::to_string(listener.port);

  EXPECT_TRUE(ProbeTcp(address, 2562047h).ok());
  ::close(listener.fd);
  Status refused = ProbeTcp(address, 2562047h);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "connecting to \"" + address + "\": connection refused");
}

}  // namespace
}  // namespace rookvale
