/*
 * Tests whether a TCP connection to an address can be made within a time limit, then closes it
 * without sending anything. The address text is split into host and port, resolved to a list of
 * socket addresses, and these are tried one after another until one connects. A single deadline,
 * fixed at the start, covers both the lookup and the connects. The Context can end either wait
 * early: the lookup through its stop token, the connects through an eventfd polled beside the
 * socket.
 */
#include "support/tcp_probe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/quote.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace rookvale {
namespace {

using Clock = Context::Clock;

// When a name has several addresses, each attempt gets an equal share of the
// time left but at least this much (while it lasts), so one silent address
// neither uses up the whole limit nor leaves the others too little.
constexpr Clock::duration kMinAttempt = std::chrono::seconds(2);

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, or after the closing bracket for IPv6 literals: "[::1]:80" gives host
// "::1" and port "80". Without brackets "::1:80" is refused, as the host part "::1" still holds
// colons. The host may be empty, the port may not; a port that is not all digits is left for
// getaddrinfo to look up as a service name.
Result<HostPort> SplitHostPort(std::string_view address) {
  HostPort hp;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in address");
    hp.host = std::string(address.substr(1, close - 1));
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return Error("missing port in address");
    if (rest.front() != ':') return Error("unexpected text after ']' in address");
    hp.port = std::string(rest.substr(1));
    if (hp.host.find_first_of("[]") != std::string::npos) {
      return Error("unexpected '[' or ']' in address");
    }
  } else {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Error("missing port in address");
    hp.host = std::string(address.substr(0, colon));
    hp.port = std::string(address.substr(colon + 1));
    if (hp.host.find(':') != std::string::npos) return Error("too many colons in address");
    if (hp.host.find_first_of("[]") != std::string::npos) {
      return Error("unexpected '[' or ']' in address");
    }
  }
  if (hp.port.empty()) return Error("missing port in address");
  if (std::all_of(hp.port.begin(), hp.port.end(), IsDigit)) {
    // getaddrinfo would wrap a number above 65535 around to another port.
    unsigned long value = 0;
    // Checking after each digit also keeps value from overflowing, however long the text is:
    // "70000" passes 7000 and is refused at 70000.
    for (char c : hp.port) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return Errorf("invalid port {}", Quote(hp.port));
    }
  }
  return hp;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const {
    if (a != nullptr) freeaddrinfo(a);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Fixing the socket type and protocol keeps getaddrinfo from listing an address once per socket
// type.
addrinfo StreamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

// sys_errno counts only for EAI_SYSTEM. It is passed in because errno is per thread and the lookup
// may have run on another one.
Error LookupError(int rc, int sys_errno, const HostPort& hp) {
  switch (rc) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return Error("no such host");
    case EAI_SERVICE:
      return Errorf("unknown port {}", Quote(hp.port));
    case EAI_SYSTEM:
      return Wrapf(Error::FromErrno(sys_errno), "looking up {}", Quote(hp.host));
    default: {
      std::string text = gai_strerror(rc);
      if (!text.empty()) text[0] = AsciiLower(text[0]);
      return Errorf("looking up {}: {}", Quote(hp.host), text);
    }
  }
}

// RFC 6761 reserves "invalid" for names that never exist and asks resolver
// libraries to say so at once; glibc would still ask the name servers.
bool IsUnderInvalid(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kTld = "invalid";
  if (host.size() < kTld.size()) return false;
  const std::string_view tail = host.substr(host.size() - kTld.size());
  // The character before the tail must be a dot: "foo.invalid." matches once its final dot is
  // dropped, "notinvalid" does not.
  return EqualsIgnoreCase(tail, kTld) &&
         (host.size() == kTld.size() || host[host.size() - kTld.size() - 1] == '.');
}

// What the helper thread hands back. Shared, so that an abandoned lookup
// still has somewhere to put (and later free) its answer.
struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  int rc = 0;
  int sys_errno = 0;
  AddrList result;
};

// Tries the host as a numeric address first, which needs no name server and so runs on the calling
// thread. Real names go to a detached thread, because a blocked getaddrinfo cannot be interrupted;
// on timeout or cancellation the caller just stops waiting.
Result<AddrList> Resolve(const Context& ctx, const HostPort& hp, Clock::time_point deadline,
                         Duration timeout) {
  // An empty host means the local machine, as a listener's would.
  const char* node = hp.host.empty() ? nullptr : hp.host.c_str();
  addrinfo hints = StreamHints(AI_NUMERICHOST);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(node, hp.port.c_str(), &hints, &res);
  if (rc == 0) return AddrList(res);
  // Here EAI_NONAME only means that the host is not a numeric address, so the name lookup follows;
  // other errors are final.
  if (rc != EAI_NONAME || node == nullptr) return LookupError(rc, errno, hp);
  if (IsUnderInvalid(hp.host)) return LookupError(EAI_NONAME, 0, hp);

  auto lookup = std::make_shared<Lookup>();
  try {
    // Host and port are copied, since the thread may outlive hp and the caller's frame.
    std::thread([lookup, host = hp.host, port = hp.port] {
      addrinfo hints = StreamHints(0);
      addrinfo* res = nullptr;
      int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
      // Saved at once, before locking could change errno.
      int sys_errno = errno;
      std::lock_guard<std::mutex> lock(lookup->mu);
      lookup->rc = rc;
      lookup->sys_errno = sys_errno;
      lookup->result.reset(res);
      lookup->done = true;
      lookup->cv.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return Wrapf(Error::FromErrno(e.code().value()), "looking up {}", Quote(hp.host));
  }
  // Declared after lookup, so on return the mutex is unlocked before this reference to it is
  // dropped.
  std::unique_lock<std::mutex> lock(lookup->mu);
  // The result is the predicate's last value, so an answer that is there when the wait ends is
  // still used. Otherwise a context that ended is reported ahead of the timeout.
  if (!lookup->cv.wait_until(lock, ctx.StopToken(), deadline, [&] { return lookup->done; })) {
    if (auto err = ctx.Err()) return *err;
    return Errorf("looking up {}: timed out after {}", Quote(hp.host), FormatDuration(timeout));
  }
  if (lookup->rc != 0) return LookupError(lookup->rc, lookup->sys_errno, hp);
  return std::move(lookup->result);
}

struct Attempt {
  std::optional<Error> error;  // nothing when connected
  bool timed_out = false;
};

// One non-blocking connect, given up at `until` or when wake becomes
// readable (the context ended); the socket is closed on return either way.
Attempt ConnectOnce(const addrinfo& ai, Clock::time_point until, int wake) {
  UniqueFd fd(socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (fd.get() < 0) return {Wrap(Error::FromErrno(errno), "creating socket")};
  if (connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return {Error::FromErrno(errno)};
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return {Error("timed out"), true};
    // Rounded up so that a wait shorter than a millisecond does not spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd p[2] = {{fd.get(), POLLOUT, 0}, {wake, POLLIN, 0}};
    const int n =
        poll(p, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Wrap(Error::FromErrno(errno), "waiting for the connection")};
    }
    if (n == 0) continue;
    // Only wake fired. If both are ready, the connection's own outcome wins.
    if (p[0].revents == 0) return {Error::Canceled()};
    // Poll also returns for a failed connect, so SO_ERROR decides whether the connection was made.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
      return {Error::FromErrno(errno)};
    }
    if (err != 0) return {Error::FromErrno(err)};
    return {};
  }
}

}  // namespace

Status ProbeTcp(std::string_view address, Duration timeout) {
  return ProbeTcp(Context(), address, timeout);
}

Status ProbeTcp(const Context& ctx, std::string_view address, Duration timeout) {
  const auto start = Clock::now();
  auto fail = [&](const Error& cause) { return Wrapf(cause, "connecting to {}", Quote(address)); };
  // The host reaches getaddrinfo as a C string, which would end at the NUL and name a different
  // host.
  if (address.find('\0') != std::string_view::npos) return fail(Error("invalid address"));
  if (timeout <= Duration::zero()) {
    return fail(Errorf("timed out after {}", FormatDuration(timeout)));
  }
  const auto deadline = DeadlineAfter(start, std::chrono::duration_cast<Clock::duration>(timeout));

  auto hp = SplitHostPort(address);
  if (!hp) return fail(hp.error());
  if (auto err = ctx.Err()) return fail(*err);
  auto addrs = Resolve(ctx, *hp, deadline, timeout);
  if (!addrs) return fail(addrs.error());
  std::vector<const addrinfo*> list;
  for (const addrinfo* a = addrs->get(); a != nullptr; a = a->ai_next) list.push_back(a);
  if (list.empty()) return fail(Error("no such host"));

  // Cancellation wakes the connect waits through this descriptor.
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after wake, so it is destroyed first, while the descriptor is still open. Nothing
  // reads the eventfd, so it stays readable and a cancellation between two attempts ends the next
  // wait at once.
  auto on_cancel = ctx.OnCancel([fd = wake.get()] {
    if (fd >= 0) (void)!eventfd_write(fd, 1);
  });
  std::optional<Error> first;
  bool first_timed_out = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    auto until = deadline;
    const size_t left = list.size() - i;
    if (left > 1) {
      // With 9 s left and three addresses, each silent one gets 3 s. With 3 s left the share of 1
      // s is raised to 2 s, the second address gets the last 1 s, and the third is not tried. The
      // last address may use all the time that remains.
      Clock::duration share = (deadline - now) / static_cast<long>(left);
      if (share < kMinAttempt) share = std::min<Clock::duration>(kMinAttempt, deadline - now);
      until = now + share;
    }
    Attempt a = ConnectOnce(*list[i], until, wake.get());
    if (!a.error) return Ok();
    if (auto err = ctx.Err()) return fail(*err);
    // Later failures are dropped: the error reported is that of the address the resolver listed
    // first.
    if (!first) {
      first = std::move(a.error);
      first_timed_out = a.timed_out;
    }
  }
  // The full limit is named only when it really ran out and no other cause came first. If the
  // first address refused and a later one stayed silent, the refusal is reported.
  if (!first || (first_timed_out && Clock::now() >= deadline)) {
    return fail(Errorf("timed out after {}", FormatDuration(timeout)));
  }
  return fail(*first);
}

}  // namespace rookvale
