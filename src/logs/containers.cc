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

// One container's lines after its position that pass the filter, at most
// the budget of them, each with its own stamp.
struct ContainerSource::Waiting {
  std::vector<std::pair<std::int64_t, LogEntry>> lines;
  // The stamp of the last line read, passed over ones included.
  std::int64_t through = 0;
  // Lines after `through` wait (the budget reached, or an answer cut short).
  bool more = false;
  // Lines older than the kept ones were passed over (more than the bound).
  std::optional<std::int64_t> skip_before;
  std::string warning;
};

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

std::optional<ContainerSource::Waiting> ContainerSource::ReadContainer(
    const Context& ctx, const std::string& id, const std::string& source, const Known& known,
    std::int64_t budget, std::int64_t bound, int min_rank) {
  // The newest bound + 1 lines after the position: one more than the bound
  // tells whether the container is further behind than that.
  auto answer = client_->ContainerLogs(
      ctx, id, fmt::format("&since={}&tail={}", ApiTime(known.shipped), bound + 1));
  if (!answer) return std::nullopt;
  const WallTime now = clock_();
  struct Line {
    DockerLogLine parsed;
    std::optional<std::int64_t> at;
  };
  std::vector<Line> lines;
  for (const std::string& text : ContainerLogLines(answer->body, known.tty, answer->complete)) {
    DockerLogLine parsed = ParseDockerLogLine(text, now);
    const auto at = DockerStampNanos(parsed.timestamp);
    // `since` keeps the line at the position itself.
    if (at && *at <= known.shipped) continue;
    lines.push_back({std::move(parsed), at});
  }

  Waiting w;
  w.through = known.shipped;
  w.more = !answer->complete;
  std::size_t first = 0;
  if (static_cast<std::int64_t>(lines.size()) > bound) {
    // Skip to the newest `bound`, and count what lies between the position
    // and the first line kept, which the tail left out.
    first = lines.size() - static_cast<std::size_t>(bound);
    if (const auto kept_at = lines[first].at) {
      w.skip_before = *kept_at - 1;
      std::int64_t skipped = 0;
      bool whole = false;
      auto older = client_->ContainerLogs(
          ctx, id,
          fmt::format("&since={}&until={}", ApiTime(known.shipped), ApiTime(*kept_at - 1)));
      if (older) {
        whole = older->complete;
        for (const std::string& text : ContainerLogLines(older->body, known.tty, whole)) {
          const auto at = DockerStampNanos(ParseDockerLogLine(text, now).timestamp);
          if (at && *at > known.shipped && *at < *kept_at) ++skipped;
        }
      }
      w.warning = fmt::format("Warning: {} is more than {} lines behind; skipped the oldest {}{}",
                              source, bound, whole ? "" : "at least ", skipped);
    }
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    DockerLogLine& parsed = lines[i].parsed;
    // A line without a stamp of Docker's own cannot hold a position; it
    // goes with the stamp before it.
    const std::int64_t stamp = lines[i].at ? *lines[i].at : w.through;
    if (static_cast<std::int64_t>(w.lines.size()) >= budget) {
      w.more = true;
      break;
    }
    w.through = stamp;
    if (parsed.message.empty()) continue;
    std::string level = GuessLogLevel(parsed.message);
    if (WordRank(level) < min_rank) continue;
    w.lines.emplace_back(stamp, LogEntry{std::move(parsed.timestamp), source, std::move(level),
                                         Truncate(parsed.message, kMaxMessageBytes), ""});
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
  for (const docker::ContainerSummary& c : *listed) {
    if (c.id.empty()) continue;
    batch.positions.listed.insert(c.id);
    const bool stopped = Stopped(c.state);
    auto [it, fresh] = known_.try_emplace(c.id, Known{start_ns_});
    Known& known = it->second;
    if (!stopped) known.finished = false;
    if (known.finished) {
      batch.positions.finished.insert(c.id);
      continue;
    }
    if (fresh) {
      // The stream's framing depends on the container's TTY, which never
      // changes: asked once.
      auto details = client_->ContainerInspect(ctx, c.id);
      if (!details) {
        known_.erase(it);
        continue;
      }
      known.tty = details->tty;
    }
    const int rank =
        c.id == own_container_ ? std::max(min_rank, LevelRank(LogLevel::kWarn)) : min_rank;
    std::optional<Waiting> w = ReadContainer(ctx, c.id, SourceName(c), known, budget, bound, rank);
    if (!w) continue;
    candidates.push_back({c.id, stopped, std::move(*w)});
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
    std::int64_t position = known_[c.id].shipped;
    if (granted == w.lines.size()) {
      // Every line up to `through` was taken or passed over.
      position = std::max(position, w.through);
      if (c.stopped && !w.more) batch.positions.finished.insert(c.id);
    } else if (granted > 0) {
      position = std::max(position, w.lines[granted - 1].first);
    } else if (w.skip_before) {
      position = std::max(position, *w.skip_before);
    }
    batch.positions.shipped[c.id] = position;
    for (std::size_t k = 0; k < granted; ++k) batch.entries.push_back(std::move(w.lines[k].second));
    if (!w.warning.empty()) batch.warnings.push_back(std::move(w.warning));
  }
  return batch;
}

void ContainerSource::Commit(const Positions& positions) {
  for (auto it = known_.begin(); it != known_.end();) {
    if (!positions.listed.contains(it->first)) {
      it = known_.erase(it);
      continue;
    }
    if (auto p = positions.shipped.find(it->first); p != positions.shipped.end()) {
      it->second.shipped = std::max(it->second.shipped, p->second);
    }
    if (positions.finished.contains(it->first)) it->second.finished = true;
    ++it;
  }
}

}  // namespace rookvale::logs
