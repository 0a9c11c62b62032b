#include "logs/collector.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "logs/state.h"

namespace rookvale::logs {

LogCollector::LogCollector(LogSettings settings, LogPlaces places, WallClock clock,
                           std::optional<WallTime> start)
    : cfg_(std::move(settings)),
      places_(std::move(places)),
      clock_(std::move(clock)),
      start_(start ? *start : clock_()),
      since_(start_) {}

void LogCollector::LoadState() {
  loaded_ = true;
  if (places_.state_file.empty()) return;
  auto saved = LoadPositions(places_.state_file);
  if (!saved) {
    notes_.push_back(fmt::format("Warning: {}; shipping logs from now on", saved.error()));
    return;
  }
  // What was written while the agent was away, back to a bound.
  const WallTime floor = clock_() - kResumeBound;
  since_ = std::min(std::max(saved->saved_at, floor), start_);
  // Kept as it is while the journal is not read (switched off, or not
  // opened yet); checked once it is.
  journal_cursor_ = saved->journal_cursor;
  if (!journal_cursor_.empty()) resume_cursor_ = journal_cursor_;
  resume_containers_ = std::move(saved->containers);
}

void LogCollector::SaveState() {
  if (places_.state_file.empty()) return;
  SavedPositions now{clock_(), journal_cursor_, {}};
  if (containers_) {
    now.containers = containers_->known();
  } else if (resume_containers_) {
    now.containers = *resume_containers_;
  }
  std::string body = RenderPositions(now, false);
  if (body == written_) return;
  if (Status s = SavePositions(places_.state_file, RenderPositions(now, true)); !s) {
    // Said once; shipping goes on, and positions live in memory meanwhile.
    if (!std::exchange(save_failing_, true))
      notes_.push_back(fmt::format("Warning: {}", s.error()));
    return;
  }
  save_failing_ = false;
  written_ = std::move(body);
}

LogBatch LogCollector::CollectLogs(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t limit = cfg_.max_lines_per_push;
  const std::int64_t bound = limit * kBehindBoundInCaps;
  const int floor = LevelRank(cfg_.level_filter.level);
  pending_cursor_.reset();
  pending_positions_.reset();
  if (!loaded_) LoadState();

  // A failing source contributes nothing and is not reported: one broken
  // source must not hold back the other, and it is tried again next cycle.
  LogBatch batch;
  if (cfg_.journald) {
    if (!journal_) {
      if (auto opened = JournalSource::Open(places_.journal_directory, cfg_.level_filter.level,
                                            since_, places_.own_container)) {
        journal_ = std::move(*opened);
      }
    }
    if (journal_ && resume_cursor_) {
      auto resumed = journal_->Resume(*resume_cursor_, clock_() - kResumeBound);
      resume_cursor_.reset();
      if (!resumed) {
        journal_cursor_.clear();
        notes_.push_back(fmt::format(
            "Warning: dropped the saved journal position ({}); shipping the journal from {}",
            resumed.error(), FormatUtcRfc3339(since_)));
      } else {
        journal_cursor_ = resumed->cursor;
        if (!resumed->found) {
          notes_.push_back(
              "The journal no longer holds the saved position (its file was removed); shipping "
              "the entries written after it");
        }
        if (resumed->skipped > 0) {
          notes_.push_back(fmt::format(
              "Warning: skipped {} journal entries older than {} h written while the agent was "
              "away",
              resumed->skipped,
              std::chrono::duration_cast<std::chrono::hours>(kResumeBound).count()));
        }
      }
    }
    if (journal_) {
      if (auto j = journal_->Read(journal_cursor_, limit, bound)) {
        for (LogEntry& e : j->entries) {
          if (WordRank(e.level) >= floor) batch.entries.push_back(std::move(e));
        }
        if (!j->cursor.empty()) pending_cursor_ = std::move(j->cursor);
        batch.behind = j->more;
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
  if (budget <= 0 && cfg_.docker) batch.behind = true;
  if (budget > 0 && cfg_.docker) {
    if (!containers_) {
      if (auto client = docker::Client::New(places_.docker_socket)) {
        containers_ = std::make_unique<ContainerSource>(std::move(*client), start_, clock_,
                                                        places_.own_container);
        if (resume_containers_) {
          containers_->Restore(std::move(*resume_containers_), since_, clock_() - kResumeBound);
          resume_containers_.reset();
        }
      }
    }
    if (containers_) {
      if (auto d = containers_->Read(ctx, budget, bound, floor)) {
        for (LogEntry& e : d->entries) batch.entries.push_back(std::move(e));
        for (std::string& w : d->warnings) batch.warnings.push_back(std::move(w));
        pending_positions_ = std::move(d->positions);
        batch.behind = batch.behind || d->behind;
      }
    }
  }
  batch.warnings.insert(batch.warnings.begin(), notes_.begin(), notes_.end());
  // The positions are still the delivered ones, but a container removed
  // meanwhile may now hold lines that exist nowhere else.
  SaveState();
  return batch;
}

void LogCollector::Commit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (pending_cursor_) journal_cursor_ = std::move(*pending_cursor_);
  if (pending_positions_ && containers_) containers_->Commit(*pending_positions_);
  pending_cursor_.reset();
  pending_positions_.reset();
  // The notes went out with the batch just settled.
  notes_.clear();
  SaveState();
}

}  // namespace rookvale::logs
