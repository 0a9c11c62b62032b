#include "logs/journal.h"

#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace rookvale::logs {
namespace {

// Fields longer than this may come back cut: the message is cut to
// kMaxMessageBytes anyway, and an entry of megabytes (a crash dump logged
// whole) must not be decompressed whole. "MESSAGE=" and some slack on top.
constexpr std::size_t kDataThreshold = kMaxMessageBytes + 64;

// The value of the current entry's field, "" when it has none. The data
// comes as "NAME=value".
std::string_view FieldValue(sd_journal* j, std::string_view name) {
  const void* data = nullptr;
  std::size_t len = 0;
  const std::string field(name);
  if (sd_journal_get_data(j, field.c_str(), &data, &len) < 0) return {};
  std::string_view text(static_cast<const char*>(data), len);
  if (text.size() <= name.size() || text[name.size()] != '=') return {};
  return text.substr(name.size() + 1);
}

// What journald records as the identifier of the agent's lines.
constexpr std::string_view kOwnIdentifier = "rookvale";

Error JournalError(int r, std::string_view what) {
  return Wrap(Error::FromErrno(-r), std::string(what));
}

}  // namespace

Result<std::unique_ptr<JournalSource>> JournalSource::Open(const std::string& directory,
                                                           LogLevel filter, WallTime start,
                                                           std::string own_container) {
  sd_journal* j = nullptr;
  const int r = directory.empty() ? sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY)
                                  : sd_journal_open_directory(&j, directory.c_str(), 0);
  if (r < 0) return Wrapf(Error::FromErrno(-r), "opening the journal");
  const auto start_usec =
      std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
  std::unique_ptr<JournalSource> source(new JournalSource(
      j, start_usec < 0 ? 0 : static_cast<std::uint64_t>(start_usec), std::move(own_container)));
  (void)sd_journal_set_data_threshold(j, kDataThreshold);
  // Matches on one field are alternatives: PRIORITY=0 or ... or the ceiling.
  for (int p = 0; p <= JournalPriorityCeiling(filter); ++p) {
    const std::string match = "PRIORITY=" + std::to_string(p);
    if (int m = sd_journal_add_match(j, match.c_str(), 0); m < 0) {
      return JournalError(m, "opening the journal");
    }
  }
  // Asking for the descriptor sets up the watch that lets sd_journal_process
  // see files come and go between reads.
  if (int fd = sd_journal_get_fd(j); fd < 0) return JournalError(fd, "opening the journal");
  return source;
}

JournalSource::JournalSource(sd_journal* journal, std::uint64_t start_usec,
                             std::string own_container)
    : journal_(journal), start_usec_(start_usec), own_container_(std::move(own_container)) {}

bool JournalSource::OwnRoutineLine(std::string_view message) {
  const int warn = LevelRank(LogLevel::kWarn);
  if (FieldValue(journal_, "SYSLOG_IDENTIFIER") == kOwnIdentifier)
    return WordRank(LevelOfJournalPriority(FieldValue(journal_, "PRIORITY"))) < warn;
  if (!own_container_.empty() && FieldValue(journal_, "CONTAINER_ID_FULL") == own_container_)
    return WordRank(GuessLogLevel(message)) < warn;
  return false;
}

JournalSource::~JournalSource() { sd_journal_close(journal_); }

Result<bool> JournalSource::SeekFirstNew(const std::string& cursor) {
  int r = cursor.empty() ? sd_journal_seek_realtime_usec(journal_, start_usec_)
                         : sd_journal_seek_cursor(journal_, cursor.c_str());
  if (r < 0) return JournalError(r, "reading the journal");
  r = sd_journal_next(journal_);
  // The seek lands on the cursor's own entry when it still exists, and
  // otherwise on the first entry after where it was (its file removed or
  // rotated away): only the very same entry is passed over.
  if (r > 0 && !cursor.empty() && sd_journal_test_cursor(journal_, cursor.c_str()) > 0) {
    r = sd_journal_next(journal_);
  }
  if (r < 0) return JournalError(r, "reading the journal");
  return r > 0;
}

Status JournalSource::ReadFromHere(std::int64_t limit, std::int64_t bound, Batch& batch) {
  std::int64_t read = 0;
  for (;;) {
    // An entry without a message is passed over yet still read: its
    // cursor moves on, so that a run of them cannot block the ones behind.
    // Copied: the next field read may reuse the library's buffer.
    const std::string message(FieldValue(journal_, "MESSAGE"));
    if (!message.empty() && !OwnRoutineLine(message)) {
      std::uint64_t usec = 0;
      (void)sd_journal_get_realtime_usec(journal_, &usec);
      // One field at a time, each copied before the next is asked for.
      const std::string priority(FieldValue(journal_, "PRIORITY"));
      const std::string unit(FieldValue(journal_, "_SYSTEMD_UNIT"));
      batch.entries.push_back(JournalEntry(message, priority, unit, usec));
    }
    ++read;
    if (static_cast<std::int64_t>(batch.entries.size()) >= limit || read >= bound) {
      batch.more = true;
      break;
    }
    const int r = sd_journal_next(journal_);
    if (r < 0) return JournalError(r, "reading the journal");
    if (r == 0) break;
  }
  char* cursor = nullptr;
  if (int r = sd_journal_get_cursor(journal_, &cursor); r < 0) {
    return JournalError(r, "reading the journal");
  }
  batch.cursor = cursor;
  std::free(cursor);
  return Ok();
}

Result<JournalSource::Batch> JournalSource::Read(const std::string& cursor, std::int64_t limit,
                                                 std::int64_t bound) {
  (void)sd_journal_process(journal_);
  Batch batch;
  Result<bool> found = SeekFirstNew(cursor);
  if (!found) return found.error();
  if (!*found) return batch;

  // How far behind: the entries waiting, counted up to the bound (cheap,
  // no field is read), and all of them only when past it.
  std::uint64_t waiting = 1;
  int r = 0;
  while (waiting <= static_cast<std::uint64_t>(bound) && (r = sd_journal_next(journal_)) > 0) {
    ++waiting;
  }
  if (r < 0) return JournalError(r, "reading the journal");
  if (waiting > static_cast<std::uint64_t>(bound)) {
    while ((r = sd_journal_next(journal_)) > 0) ++waiting;
    if (r < 0) return JournalError(r, "reading the journal");
    batch.skipped = waiting - static_cast<std::uint64_t>(bound);
    // The tail, then back to the bound-th entry from the end.
    if ((r = sd_journal_seek_tail(journal_)) < 0 ||
        (r = sd_journal_previous_skip(journal_, static_cast<std::uint64_t>(bound))) < 0) {
      return JournalError(r, "reading the journal");
    }
  } else {
    found = SeekFirstNew(cursor);
    if (!found) return found.error();
    if (!*found) return batch;
  }
  if (Status s = ReadFromHere(limit, bound, batch); !s) return s.error();
  return batch;
}

Result<JournalSource::Resumed> JournalSource::Resume(const std::string& cursor, WallTime floor) {
  (void)sd_journal_process(journal_);
  Resumed out{cursor};
  int r = sd_journal_seek_cursor(journal_, cursor.c_str());
  if (r < 0) return JournalError(r, "resuming the journal");
  if ((r = sd_journal_next(journal_)) < 0) return JournalError(r, "resuming the journal");
  if (r == 0) return out;  // nothing at or after it: found or not, nothing to pass over
  out.found = sd_journal_test_cursor(journal_, cursor.c_str()) > 0;
  const auto floor_usec =
      std::chrono::duration_cast<std::chrono::microseconds>(floor.time_since_epoch()).count();
  auto older = [this, floor_usec] {
    std::uint64_t usec = 0;
    return sd_journal_get_realtime_usec(journal_, &usec) >= 0 &&
           static_cast<std::int64_t>(usec) < floor_usec;
  };
  if (!older()) return out;
  // The cursor's own entry was shipped; the ones after it up to the floor
  // are passed over.
  std::uint64_t passed = out.found ? 0 : 1;
  while ((r = sd_journal_next(journal_)) > 0 && older()) ++passed;
  if (r < 0) return JournalError(r, "resuming the journal");
  if (r > 0 && (r = sd_journal_previous(journal_)) < 0) {
    return JournalError(r, "resuming the journal");
  }
  char* last = nullptr;
  if ((r = sd_journal_get_cursor(journal_, &last)) < 0) {
    return JournalError(r, "resuming the journal");
  }
  out.cursor = last;
  std::free(last);
  out.skipped = passed;
  return out;
}

}  // namespace rookvale::logs
