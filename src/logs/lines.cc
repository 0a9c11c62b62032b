#include "logs/lines.h"

#include <array>
#include <chrono>
#include <limits>

#include "logs/levels.h"

namespace rookvale::logs {
namespace {

// The UTF-8 forms of the Unicode white-space characters. Matching them as
// byte sequences at either end gives the same result as decoding characters,
// broken bytes included (they are never white space).
// clang-format off
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",            "\t",           "\n",           "\v",           "\f",
    "\r",           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
// clang-format on

std::size_t SpaceAtStart(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::size_t SpaceAtEnd(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

// White space off both ends, Unicode spaces included.
std::string_view TrimUnicodeSpace(std::string_view s) {
  while (std::size_t n = SpaceAtStart(s)) s.remove_prefix(n);
  while (std::size_t n = SpaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

// The payloads of the whole frames of a multiplexed stream, joined; stdout
// and stderr interleave in the order the daemon sent them.
std::string JoinFrames(std::string_view body) {
  std::string out;
  while (body.size() >= 8) {
    const auto b = [&body](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(body[i]));
    };
    const std::size_t len = (b(4) << 24) | (b(5) << 16) | (b(6) << 8) | b(7);
    if (body.size() - 8 < len) break;
    out.append(body.substr(8, len));
    body.remove_prefix(8 + len);
  }
  return out;
}

}  // namespace

LogEntry JournalEntry(std::string_view message, std::string_view priority, std::string_view unit,
                      std::uint64_t realtime_usec) {
  // The product wraps like a 64-bit signed multiplication would, rather
  // than being undefined for absurd values.
  const auto ns = static_cast<std::int64_t>(realtime_usec * 1000u);
  const WallTime at(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(ns)));
  return LogEntry{FormatUtcRfc3339(at), "journald", LevelOfJournalPriority(priority),
                  Truncate(message, kMaxMessageBytes), std::string(unit)};
}

std::optional<std::int64_t> DockerStampNanos(std::string_view s) {
  auto digits = [&s](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = digits(0, 4), mon = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), min = digits(14, 2), sec = digits(17, 2);
  if (!year || !mon || !day || !hour || !min || !sec || s[4] != '-' || s[7] != '-' ||
      s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    int places = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++places) {
      if (places < 9) frac = frac * 10 + (s[i] - '0');
    }
    if (places == 0) return std::nullopt;
    for (; places < 9; ++places) frac *= 10;
  }
  std::int64_t offset = 0;
  if (s.substr(i) == "Z") {
  } else if (s.size() == i + 6 && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om) return std::nullopt;
    offset = (*oh * 60 + *om) * 60 * (s[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::sys_days date = std::chrono::year(*year) /
                                     std::chrono::month(static_cast<unsigned>(*mon)) /
                                     std::chrono::day(static_cast<unsigned>(*day));
  const std::int64_t secs =
      date.time_since_epoch().count() * 86400 + *hour * 3600 + *min * 60 + *sec - offset;
  // Nanoseconds since the epoch fit 64 bits for the years 1678 to 2261.
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return std::nullopt;
  return secs * 1000000000 + frac;
}

DockerLogLine ParseDockerLogLine(std::string_view line, WallTime now) {
  // The stamp runs to the first blank: Docker writes nine fraction digits,
  // Podman whole seconds, and RFC 3339 allows anything in between.
  const std::string_view stamp = line.substr(0, line.find(' '));
  if (DockerStampNanos(stamp)) {
    return {std::string(stamp), std::string(TrimUnicodeSpace(line.substr(stamp.size())))};
  }
  return {FormatUtcRfc3339(now), std::string(line)};
}

std::vector<std::string> ContainerLogLines(std::string_view body, bool tty, bool complete) {
  std::string joined;
  if (!tty) {
    joined = JoinFrames(body);
    body = joined;
  }
  std::vector<std::string> lines;
  while (!body.empty()) {
    std::size_t nl = body.find('\n');
    if (nl == std::string_view::npos && !complete) break;
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line.substr(0, kMaxContainerLine));
  }
  return lines;
}

}  // namespace rookvale::logs
