#include "logs/containers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <utility>

#include "logs/levels.h"

namespace rookvale::logs {
namespace {

// The Engine API's form of a moment: seconds and nanoseconds.
std::string ApiTime(std::int64_t ns) {
  return fmt::format("{}.{:09d}", ns / 1000000000, ns % 1000000000);
}

bool Stopped(const std::string& state) {
  return state == "exited" || state == "dead" || state == "created";
}

std::string SourceName(const docker::ContainerSummary& c) {
  std::string name = c.names.empty() ? c.id.substr(0, 12) : c.names.front();
  if (name.starts_with('/')) name.erase(0, 1);
  return "docker:" + name;
}

}  // namespace

// One container's lines after its position that pass the filter, each
// with its mark.
struct ContainerSource::Waiting {
  std::vector<ContainerSource::HeldLine> lines;
  // The mark of the last line read, passed over ones included.
  LogMark through;
  // Lines after `through` wait (an answer cut short).
  bool more = false;
  // Lines older than the kept ones were passed over (more than the bound).
  std::optional<LogMark> skip_before;
  std::string warning;
};

namespace {

struct MarkedLine {
  DockerLogLine parsed;
  LogMark at;
};

// The lines of an answer with their marks. The answer starts at or before
// the first line of its first stamp, so counting lines per stamp from its
// start gives each line the same mark on every read. A line without a stamp
// of the daemon's own goes with the stamp before it.
std::vector<MarkedLine> MarkLines(const docker::Client::LogAnswer& answer, bool tty, LogMark from,
                                  WallTime now) {
  std::vector<MarkedLine> out;
  LogMark at{from.ns, 0};
  for (const std::string& text : ContainerLogLines(answer.body, tty, answer.complete)) {
    DockerLogLine parsed = ParseDockerLogLine(text, now);
    const std::int64_t ns = DockerStampNanos(parsed.timestamp).value_or(at.ns);
    at = ns == at.ns ? LogMark{ns, at.same + 1} : LogMark{ns, 1};
    out.push_back({std::move(parsed), at});
  }
  return out;
}

bool PassesFilter(const DockerLogLine& line, int min_rank) {
  return !line.message.empty() && WordRank(GuessLogLevel(line.message)) >= min_rank;
}

}  // namespace

std::vector<std::int64_t> ShareBudget(const std::vector<std::int64_t>& demands,
                                      std::int64_t budget) {
  std::vector<std::size_t> order(demands.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&demands](std::size_t a, std::size_t b) { return demands[a] < demands[b]; });
  std::vector<std::int64_t> grants(demands.size(), 0);
  std::int64_t left = budget;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto others = static_cast<std::int64_t>(order.size() - i);
    const std::int64_t share = left / others + (left % others != 0 ? 1 : 0);
    grants[order[i]] = std::min(demands[order[i]], share);
    left -= grants[order[i]];
  }
  return grants;
}

ContainerSource::ContainerSource(std::unique_ptr<docker::Client> client, WallTime start,
                                 WallClock clock, std::string own_container)
    : client_(std::move(client)),
      start_ns_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()),
      clock_(std::move(clock)),
      own_container_(std::move(own_container)) {}

void ContainerSource::Restore(std::map<std::string, Known> known, WallTime since, WallTime floor) {
  known_ = std::move(known);
  for (auto& [id, k] : known_) k.restored = true;
  start_ns_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
  floor_ns_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(floor.time_since_epoch()).count();
  start_ns_ = std::max(start_ns_, floor_ns_);
}

std::int64_t ContainerSource::SkipToFloor(const Context& ctx, const std::string& id, Known& known,
                                          int min_rank) {
  known.restored = false;
  if (known.shipped.ns >= floor_ns_) return 0;
  std::int64_t skipped = 0;
  auto older = client_->ContainerLogs(
      ctx, id, fmt::format("&since={}&until={}", ApiTime(known.shipped.ns), ApiTime(floor_ns_)));
  if (older) {
    for (const MarkedLine& l : MarkLines(*older, known.tty, known.shipped, clock_())) {
      if (l.at > known.shipped && l.at.ns < floor_ns_ && PassesFilter(l.parsed, min_rank)) {
        ++skipped;
      }
    }
  }
  known.shipped = {floor_ns_, 0};
  return skipped;
}

std::optional<ContainerSource::Waiting> ContainerSource::ReadContainer(const Context& ctx,
                                                                       const std::string& id,
                                                                       const Known& known,
                                                                       std::int64_t bound,
                                                                       int min_rank) {
  // The newest bound + 1 lines from the position's stamp on: one more than
  // the bound tells whether the container is further behind than that.
  // Asked from just before the stamp, since a daemon that keeps whole
  // seconds may take `since` as "after".
  const LogMark from = known.shipped;
  auto answer = client_->ContainerLogs(
      ctx, id, fmt::format("&since={}&tail={}", ApiTime(from.ns - 1), bound + 1));
  if (!answer) return std::nullopt;
  std::vector<MarkedLine> lines = MarkLines(*answer, known.tty, from, clock_());
  std::erase_if(lines, [&from](const MarkedLine& l) { return l.at <= from; });

  Waiting w;
  w.through = from;
  w.more = !answer->complete;
  std::size_t first = 0;
  if (static_cast<std::int64_t>(lines.size()) > bound) {
    // Skip to the newest `bound`, and count what lies between the position
    // and the first line kept, which the tail left out.
    first = lines.size() - static_cast<std::size_t>(bound);
    const LogMark kept = lines[first].at;
    w.skip_before = LogMark{kept.ns, kept.same - 1};
    std::int64_t skipped = 0;
    bool whole = false;
    auto older = client_->ContainerLogs(
        ctx, id, fmt::format("&since={}&until={}", ApiTime(from.ns - 1), ApiTime(kept.ns)));
    if (older) {
      whole = older->complete;
      for (const MarkedLine& l : MarkLines(*older, known.tty, from, clock_())) {
        if (l.at > from && l.at < kept && PassesFilter(l.parsed, min_rank)) ++skipped;
      }
    }
    w.warning = fmt::format("Warning: {} is more than {} lines behind; skipped the oldest {}{}",
                            known.source, bound, whole ? "" : "at least ", skipped);
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    DockerLogLine& parsed = lines[i].parsed;
    w.through = lines[i].at;
    if (!PassesFilter(parsed, min_rank)) continue;
    std::string level = GuessLogLevel(parsed.message);
    w.lines.push_back(
        {lines[i].at, LogEntry{std::move(parsed.timestamp), known.source, std::move(level),
                               Truncate(parsed.message, kMaxMessageBytes), ""}});
  }
  return w;
}

Result<ContainerSource::Batch> ContainerSource::Read(const Context& ctx, std::int64_t budget,
                                                     std::int64_t bound, int min_rank) {
  auto listed = client_->ContainerList(ctx);
  if (!listed) return listed.error();

  Batch batch;
  struct Candidate {
    std::string id;
    bool stopped;
    Waiting waiting;
  };
  std::vector<Candidate> candidates;
  std::int64_t floor_skipped = 0;
  for (const docker::ContainerSummary& c : *listed) {
    if (c.id.empty()) continue;
    batch.positions.listed.insert(c.id);
    const bool stopped = Stopped(c.state);
    auto [it, fresh] = known_.try_emplace(c.id, Known{.shipped = {start_ns_, 0}});
    Known& known = it->second;
    known.source = SourceName(c);
    known.gone = false;
    if (!stopped) known.finished = false;
    if (known.finished) {
      batch.positions.finished.insert(c.id);
      known.restored = false;
      continue;
    }
    if (!known.inspected) {
      // The stream's framing depends on the container's TTY, which never
      // changes: asked once.
      auto details = client_->ContainerInspect(ctx, c.id);
      if (!details) {
        if (fresh) known_.erase(it);
        continue;
      }
      known.tty = details->tty;
      known.inspected = true;
    }
    const int rank =
        c.id == own_container_ ? std::max(min_rank, LevelRank(LogLevel::kWarn)) : min_rank;
    if (known.restored) floor_skipped += SkipToFloor(ctx, c.id, known, rank);
    std::optional<Waiting> w = ReadContainer(ctx, c.id, known, bound, rank);
    if (!w) continue;
    // Kept until shipped, in case the container is removed before then.
    known.held = w->lines;
    candidates.push_back({c.id, stopped, std::move(*w)});
  }
  if (floor_skipped > 0) {
    batch.warnings.push_back(fmt::format(
        "Warning: skipped {} container log lines older than {} h written while the agent was "
        "away",
        floor_skipped, std::chrono::duration_cast<std::chrono::hours>(kResumeBound).count()));
  }

  // Removed containers give what they had given and was not yet shipped,
  // up to the bound in all.
  std::int64_t room = bound;
  std::int64_t dropped = 0;
  for (auto& [id, known] : known_) {
    if (batch.positions.listed.contains(id)) continue;
    const LogMark shipped = known.shipped;
    std::erase_if(known.held, [&shipped](const HeldLine& l) { return l.at <= shipped; });
    if (known.held.empty()) {
      if (std::exchange(known.restored, false)) ++dropped;
      continue;
    }
    known.restored = false;
    const auto keep = std::min<std::int64_t>(room, static_cast<std::int64_t>(known.held.size()));
    if (const auto lost = static_cast<std::int64_t>(known.held.size()) - keep; lost > 0) {
      batch.warnings.push_back(
          fmt::format("Warning: {} was removed with {} unshipped lines; lost the oldest {}",
                      known.source, known.held.size(), lost));
      known.held.erase(known.held.begin(), known.held.begin() + lost);
    }
    room -= keep;
    if (known.held.empty()) continue;
    known.gone = true;
    batch.positions.listed.insert(id);
    Waiting w;
    w.lines = known.held;
    w.through = known.held.back().at;
    candidates.push_back({id, true, std::move(w)});
  }

  if (dropped > 0) {
    batch.warnings.push_back(fmt::format(
        "Dropped the saved log positions of {} containers removed while the agent was away",
        dropped));
  }

  std::vector<std::int64_t> demands;
  for (const Candidate& c : candidates) {
    demands.push_back(static_cast<std::int64_t>(c.waiting.lines.size()));
  }
  const std::vector<std::int64_t> grants = ShareBudget(demands, budget);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    Waiting& w = c.waiting;
    const auto granted = static_cast<std::size_t>(grants[i]);
    LogMark position = known_[c.id].shipped;
    if (granted == w.lines.size()) {
      // Every line up to `through` was taken or passed over.
      position = std::max(position, w.through);
      if (c.stopped && !w.more) batch.positions.finished.insert(c.id);
    } else if (granted > 0) {
      position = std::max(position, w.lines[granted - 1].at);
    } else if (w.skip_before) {
      position = std::max(position, *w.skip_before);
    }
    if (granted < w.lines.size() || w.more) batch.behind = true;
    batch.positions.shipped[c.id] = position;
    for (std::size_t k = 0; k < granted; ++k) batch.entries.push_back(w.lines[k].entry);
    if (!w.warning.empty()) batch.warnings.push_back(std::move(w.warning));
  }
  return batch;
}

void ContainerSource::Commit(const Positions& positions) {
  for (auto it = known_.begin(); it != known_.end();) {
    Known& known = it->second;
    if (!positions.listed.contains(it->first)) {
      it = known_.erase(it);
      continue;
    }
    if (auto p = positions.shipped.find(it->first); p != positions.shipped.end()) {
      known.shipped = std::max(known.shipped, p->second);
    }
    if (positions.finished.contains(it->first)) known.finished = true;
    const LogMark shipped = known.shipped;
    std::erase_if(known.held, [&shipped](const HeldLine& l) { return l.at <= shipped; });
    if (known.gone && known.held.empty()) {
      it = known_.erase(it);
      continue;
    }
    ++it;
  }
}

}  // namespace rookvale::logs
