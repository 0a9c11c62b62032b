#include "logs/collector.h"

#include <fmt/format.h>

#include <utility>

namespace rookvale::logs {

LogCollector::LogCollector(LogSettings settings, LogPlaces places, WallClock clock,
                           std::optional<WallTime> start)
    : cfg_(std::move(settings)),
      places_(std::move(places)),
      clock_(std::move(clock)),
      start_(start ? *start : clock_()) {}

LogBatch LogCollector::CollectLogs(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t limit = cfg_.max_lines_per_push;
  const std::int64_t bound = limit * kBehindBoundInCaps;
  const int floor = LevelRank(cfg_.level_filter.level);
  pending_cursor_.reset();
  pending_positions_.reset();

  // A failing source contributes nothing and is not reported: one broken
  // source must not hold back the other, and it is tried again next cycle.
  LogBatch batch;
  if (cfg_.journald) {
    if (!journal_) {
      if (auto opened = JournalSource::Open(places_.journal_directory, cfg_.level_filter.level,
                                            start_, places_.own_container)) {
        journal_ = std::move(*opened);
      }
    }
    if (journal_) {
      if (auto j = journal_->Read(journal_cursor_, limit, bound)) {
        for (LogEntry& e : j->entries) {
          if (WordRank(e.level) >= floor) batch.entries.push_back(std::move(e));
        }
        if (!j->cursor.empty()) pending_cursor_ = std::move(j->cursor);
        if (j->skipped > 0) {
          batch.warnings.push_back(
              fmt::format("Warning: the journal is more than {} entries behind; skipped the "
                          "oldest {}",
                          bound, j->skipped));
        }
      } else {
        // Reopened next time: the files may have changed under it.
        journal_.reset();
      }
    }
  }
  const std::int64_t budget = limit - static_cast<std::int64_t>(batch.entries.size());
  if (budget > 0 && cfg_.docker) {
    if (!containers_) {
      if (auto client = docker::Client::New(places_.docker_socket)) {
        containers_ = std::make_unique<ContainerSource>(std::move(*client), start_, clock_,
                                                        places_.own_container);
      }
    }
    if (containers_) {
      if (auto d = containers_->Read(ctx, budget, bound, floor)) {
        for (LogEntry& e : d->entries) batch.entries.push_back(std::move(e));
        for (std::string& w : d->warnings) batch.warnings.push_back(std::move(w));
        pending_positions_ = std::move(d->positions);
      }
    }
  }
  return batch;
}

void LogCollector::Commit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (pending_cursor_) journal_cursor_ = std::move(*pending_cursor_);
  if (pending_positions_ && containers_) containers_->Commit(*pending_positions_);
  pending_cursor_.reset();
  pending_positions_.reset();
}

}  // namespace rookvale::logs
