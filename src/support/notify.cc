/*
 * Turns the service manager's environment variables into a Notifier and sends its state datagrams.
 * Send builds the socket address from the stored name on each call and opens a new socket for it,
 * so no descriptor is held between notifications.
 */
#include "support/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/unique_fd.h"

namespace rookvale {
namespace {

std::optional<long long> PositiveNumber(const char* s) {
  if (!s) return std::nullopt;
  long long v = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, v);
  if (ec != std::errc() || p != end || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

Notifier Notifier::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  std::optional<Duration> watchdog;
  if (auto usec = PositiveNumber(std::getenv("WATCHDOG_USEC"))) {
    const char* pid_text = std::getenv("WATCHDOG_PID");
    auto pid = PositiveNumber(pid_text);
    // Without WATCHDOG_PID the interval applies to whichever process reads it. Once set, the
    // variable must parse and equal this pid, so malformed text leaves the watchdog off.
    if (!pid_text || (pid && *pid == getpid())) watchdog = std::chrono::microseconds(*usec);
  }
  return Notifier(socket ? socket : "", watchdog);
}

Status Notifier::Send(std::string_view state) const {
  if (socket_.empty()) return Ok();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if ((socket_[0] != '/' && socket_[0] != '@') || socket_.size() > sizeof addr.sun_path)
    return Errorf("notify socket {}: not a Unix socket name", socket_);
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  // An abstract name has no trailing zero: its length is part of the name.
  socklen_t len = offsetof(sockaddr_un, sun_path) + socket_.size();
  // "@ab" has its first byte zeroed and counts three name bytes. "/ab" counts four, since addr{}
  // already supplies the trailing zero; a path that fills sun_path has no room for one and keeps
  // its bare length.
  if (socket_[0] == '@')
    addr.sun_path[0] = '\0';
  else if (socket_.size() < sizeof addr.sun_path)
    ++len;
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Wrap(Error::FromErrno(errno), "notify socket");
  if (::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&addr), len) < 0)
    return Wrap(Error::FromErrno(errno), fmt::format("notifying {}", socket_));
  return Ok();
}

}  // namespace rookvale
