/*
 * Checks a notifier against real Unix datagram sockets: a Listener binds a path or an abstract
 * name, the notifier sends to the same name, and the test reads back the exact bytes. Further
 * cases cover an empty name, a path nobody has bound, a relative name, and the watchdog interval
 * taken from environment variables.
 */
#include "support/notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unique_fd.h"

namespace rookvale::testing {
namespace {

// A datagram socket bound as the service manager binds its notify socket;
// name is a path or "@abstract".
class Listener {
 public:
  explicit Listener(const std::string& name)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    // The length decides the name: a path counts its closing NUL, while an abstract name must not,
    // since each byte up to len belongs to it. "@x" gives the offset plus 2, "/a" the offset plus
    // 3.
    socklen_t len = offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0) << errno;
    // A datagram that never comes fails the comparison after five seconds instead of hanging the
    // test.
    timeval tv{5, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  std::string Receive() {
    char buf[512];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  UniqueFd fd_;
};

TEST(Notify, SendsToPathAndAbstractSockets) {
  TempDir dir;
  const std::string names[] = {dir.Join("notify"),
                               "@rookvale-notify-test-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    Listener listener(name);
    Notifier n(name);
    ASSERT_TRUE(n.Send("READY=1\nSTATUS=up")) << name;
    EXPECT_EQ(listener.Receive(), "READY=1\nSTATUS=up");
  }
}

TEST(Notify, NothingToDoWithoutSocket) {
  EXPECT_TRUE(Notifier("").Send("READY=1"));
  TempDir dir;
  auto sent = Notifier(dir.Join("nobody-listens")).Send("READY=1");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().Message().find("nobody-listens"), std::string::npos);
  EXPECT_FALSE(Notifier("relative").Send("READY=1"));
}

TEST(Notify, WatchdogFromEnvironment) {
  ScopedEnv sock("NOTIFY_SOCKET", "@x");
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* usec;
    std::string pid;  // "unset" leaves WATCHDOG_PID out
    std::optional<Duration> want;
  };
  const Case cases[] = {
      {"30000000", "unset", std::chrono::seconds(30)},
      {"30000000", self, std::chrono::seconds(30)},
      {"30000000", "1", std::nullopt},  // another process is watched
      {"0", "unset", std::nullopt},
      {"x", "unset", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv usec("WATCHDOG_USEC", c.usec);
    // Built only when the case names a pid; being declared inside the loop, it puts the old value
    // back before the next case.
    std::optional<ScopedEnv> pid;
    if (c.pid != "unset")
      pid.emplace("WATCHDOG_PID", c.pid);
    else
      ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(Notifier::FromEnvironment().watchdog(), c.want) << c.usec << " " << c.pid;
  }
}

}  // namespace
}  // namespace rookvale::testing
