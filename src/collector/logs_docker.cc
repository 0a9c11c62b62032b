// The container source of the log collector: the docker tool lists the
// running containers, then each container's lines since the previous
// collection are read through a pipe, standard error joined.
#include <array>
#include <cstdint>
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

Result<std::vector<LogEntry>> LogCollector::CollectDocker(const Context& ctx, std::int64_t budget) {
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

  const std::string since = FormatLocalRfc3339(last_time_);
  std::int64_t tail = budget / static_cast<std::int64_t>(lines.size());
  if (tail < kMinTail) tail = kMinTail;

  std::vector<LogEntry> entries;
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string id(line.substr(0, blank));
    std::string source = "docker:" + std::string(line.substr(blank + 1));

    ToolLines out = docker.Lines(
        ctx, {"logs", "--since", since, "--timestamps", "--tail", std::to_string(tail), id},
        kMaxDockerLine, /*join_stderr=*/true);
    // Reading stops at the end of output, an over-long line, the time limit
    // or the context's end; Finish kills what is still running, so a
    // container that keeps writing cannot block the collection.
    while (std::optional<std::string> text = out.Next()) {
      DockerLogLine parsed = ParseDockerLogLine(*text, clock_());
      if (parsed.message.empty()) continue;
      entries.push_back({std::move(parsed.timestamp), source, GuessLogLevel(parsed.message),
                         Truncate(parsed.message, kMaxMessageBytes), ""});
      if (static_cast<std::int64_t>(entries.size()) >= budget) {
        (void)out.Finish();
        return entries;
      }
    }
    // A daemon that lets one run hang would hang the next ones too: the
    // source fails at once instead of waiting out the limit per container.
    if (std::optional<ToolError> end = out.Finish(); end && end->kind == ToolFailure::kTimedOut) {
      return Wrapf(end->error, "docker logs {}", id);
    }
  }
  return entries;
}

}  // namespace rookvale::collector
