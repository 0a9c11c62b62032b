// Telling the service manager how the agent is doing, by sd_notify's
// protocol: one datagram of "KEY=value" lines to the Unix socket named in
// NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Without the variable every call does nothing, so the agent behaves the
// same under Type=simple, in a container or at a terminal. The watchdog's
// interval comes from WATCHDOG_USEC, for this process only when WATCHDOG_PID
// names another one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/duration.h"
#include "support/result.h"

namespace rookvale {

class Notifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID once.
  static Notifier FromEnvironment();
  // A notifier that sends to the socket (as NOTIFY_SOCKET would name it);
  // empty for none.
  explicit Notifier(std::string socket, std::optional<Duration> watchdog = std::nullopt)
      : socket_(std::move(socket)), watchdog_(watchdog) {}

  // Sends the state lines ("READY=1", "WATCHDOG=1", ...) as one datagram.
  // Ok when there is no socket to send to.
  Status Send(std::string_view state) const;

  // How often the service manager wants WATCHDOG=1; nothing when it does
  // not watch this process.
  std::optional<Duration> watchdog() const { return watchdog_; }

 private:
  std::string socket_;
  std::optional<Duration> watchdog_;
};

}  // namespace rookvale
