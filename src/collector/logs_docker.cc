// The container source of the log collector: the docker tool lists the
// running containers, then each container's lines since the previous
// collection are read through a pipe, standard error joined.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "collector/logs.h"
#include "support/tool.h"

namespace rookvale::collector {
namespace {

constexpr std::size_t kMaxDockerLine = 64 * 1024;
constexpr std::int64_t kMinTail = 10;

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

// Docker's RFC 3339 time stamp (any fraction, Z or a numeric offset) in
// nanoseconds since the epoch; nothing for any other text.
std::optional<std::int64_t> StampNanos(std::string_view s) {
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
  return secs * 1000000000 + frac;
}

}  // namespace

DockerLogLine ParseDockerLogLine(std::string_view line, WallTime now) {
  // Docker's RFC 3339 stamp with nanoseconds ends at byte 30 or so; a
  // blank well before or after that is not the end of a stamp.
  if (line.size() > 30 && (line[4] == '-' || line[10] == 'T')) {
    std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos && blank >= 21 && blank <= 39) {
      return {std::string(line.substr(0, blank)),
              std::string(TrimUnicodeSpace(line.substr(blank + 1)))};
    }
  }
  return {FormatUtcRfc3339(now), std::string(line)};
}

Result<LogCollector::DockerBatch> LogCollector::CollectDocker(const Context& ctx,
                                                              std::int64_t budget) {
  const Tool docker = Tool::Find("docker", limits_.docker);
  ToolOutput ps = docker.Run(ctx, {"ps", "--format", "{{.ID}} {{.Names}}", "--no-trunc"});
  if (ps.failure && ps.failure->kind == ToolFailure::kNotInstalled) {
    return Wrap(ps.failure->error, "docker not found");
  }
  if (ps.failure) return Wrap(ps.failure->error, "docker ps failed");

  std::vector<std::string_view> lines;
  std::string_view rest = TrimUnicodeSpace(ps.out);
  for (;;) {
    std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  const std::string since = FormatLocalRfc3339(docker_since_);
  std::int64_t tail = budget / static_cast<std::int64_t>(lines.size());
  if (tail < kMinTail) tail = kMinTail;

  DockerBatch batch;
  for (std::string_view line : lines) {
    Result<bool> full = ReadContainerLog(ctx, docker, line, since, tail, budget, batch);
    if (!full) return full.error();
    if (*full) break;
  }
  return batch;
}

Result<bool> LogCollector::ReadContainerLog(const Context& ctx, const Tool& docker,
                                            std::string_view listed, const std::string& since,
                                            std::int64_t tail, std::int64_t budget,
                                            DockerBatch& batch) {
  // "<id> <name>" as docker ps printed it.
  std::size_t blank = listed.find(' ');
  if (listed.empty() || blank == std::string_view::npos) return false;
  std::string id(listed.substr(0, blank));
  std::string source = "docker:" + std::string(listed.substr(blank + 1));
  // Containers no longer listed are forgotten here.
  std::optional<std::int64_t> shipped;
  if (auto it = docker_last_shipped_.find(id); it != docker_last_shipped_.end()) {
    shipped = it->second;
    batch.last_shipped[id] = it->second;
  }

  ToolLines out = docker.Lines(
      ctx, {"logs", "--since", since, "--timestamps", "--tail", std::to_string(tail), id},
      kMaxDockerLine, /*join_stderr=*/true);
  // Reading stops at the end of output, an over-long line, the time limit
  // or the context's end; Finish kills what is still running, so a
  // container that keeps writing cannot block the collection.
  // docker prints at most the tail's number of lines; reading no more
  // keeps a tool that repeats lines already shipped from holding the run
  // until its time limit.
  std::vector<LogEntry>& entries = batch.entries;
  std::int64_t read = 0;
  while (read < tail) {
    std::optional<std::string> text = out.Next();
    if (!text) break;
    ++read;
    DockerLogLine parsed = ParseDockerLogLine(*text, clock_());
    if (parsed.message.empty()) continue;
    // A line without a stamp of Docker's own cannot be told apart and is
    // shipped.
    if (std::optional<std::int64_t> at = StampNanos(parsed.timestamp)) {
      if (shipped && *at <= *shipped) continue;
      std::int64_t& newest = batch.last_shipped.try_emplace(id, *at).first->second;
      if (*at > newest) newest = *at;
    }
    entries.push_back({std::move(parsed.timestamp), source, GuessLogLevel(parsed.message),
                       Truncate(parsed.message, kMaxMessageBytes), ""});
    if (static_cast<std::int64_t>(entries.size()) >= budget) {
      (void)out.Finish();
      return true;
    }
  }
  // A daemon that lets one run hang would hang the next ones too: the
  // source fails at once instead of waiting out the limit per container.
  if (std::optional<ToolError> end = out.Finish(); end && end->kind == ToolFailure::kTimedOut) {
    return Wrapf(end->error, "docker logs {}", id);
  }
  return false;
}

}  // namespace rookvale::collector
