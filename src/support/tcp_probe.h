// A TCP reachability probe: connect to "host:port" and close again at once,
// sending and reading nothing. One time limit covers name resolution and
// connecting together. getaddrinfo cannot be interrupted, so a name lookup
// runs on a helper thread that is abandoned (and finishes on its own) when
// the limit passes first; IP literals are converted without one, and names
// under the reserved "invalid" domain fail at once without a lookup.
//
// Thread-safe: every call is independent.
#pragma once

#include <string_view>

#include "support/context.h"
#include "support/duration.h"
#include "support/result.h"

namespace rookvale {

// Connects to address, written as host and port joined by a colon (a host
// name, an IPv4 address or an IPv6 address in square brackets; the port a
// number or a service name). Every resolved address is tried in turn, each
// with a fair share of the time that is left; the first failure is the one
// reported. A timeout that is not positive fails at once. Errors read
// `connecting to "<address>": <what failed>`, for example "connection
// refused", "timed out after 250ms", "no such host", "missing port in
// address".
Status ProbeTcp(std::string_view address, Duration timeout);
// The same, given up as soon as ctx ends; the error then wraps the
// context's error.
Status ProbeTcp(const Context& ctx, std::string_view address, Duration timeout);

}  // namespace rookvale
