// The journal source of the log collector: the systemd journal read in
// process with libsystemd's sd-journal. It keeps its journal open between
// collections (an inotify descriptor tells it of new, rotated and removed
// files). How far it has shipped is the journal's own cursor, which the
// caller keeps: a read starts after the cursor it is given and hands back
// the cursor of its newest entry, so a batch that was not delivered is read
// again simply by passing the old cursor once more.
//
// Not thread-safe: one read at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logs/levels.h"
#include "logs/lines.h"
#include "support/clock.h"
#include "support/result.h"

struct sd_journal;

namespace rookvale::logs {

class JournalSource {
 public:
  // Opens the journal files of `directory` (and its machine-ID
  // subdirectories), or this machine's system journal when it is empty.
  // Only entries whose PRIORITY the filter reads (JournalPriorityCeiling)
  // are seen. Without a cursor, reading starts at `start`.
  //
  // The agent's own routine lines (notice, info, debug) are never read,
  // whatever the filter: each one shipped would log another "Shipped" line,
  // shipped in turn. Its warnings and errors are. Its own lines are those
  // with the agent's SYSLOG_IDENTIFIER, "rookvale", which journald gives
  // every line of the service's output (the program's name, unless the unit
  // sets SyslogIdentifier=), whichever run or process wrote them; and, in a
  // container logging to the journal (Docker's journald driver), those of
  // `own_container` (CONTAINER_ID_FULL), whose level is then read from the
  // text, since that driver gives all of standard error one priority.
  // Errors: "opening the journal: ...".
  static Result<std::unique_ptr<JournalSource>> Open(const std::string& directory, LogLevel filter,
                                                     WallTime start,
                                                     std::string own_container = "");
  ~JournalSource();
  JournalSource(const JournalSource&) = delete;
  JournalSource& operator=(const JournalSource&) = delete;

  struct Batch {
    std::vector<LogEntry> entries;  // oldest first
    // The cursor of the newest entry read, with or without MESSAGE; "" when
    // nothing new was read.
    std::string cursor;
    // Entries passed over because more than `bound` were waiting.
    std::uint64_t skipped = 0;
    // The limit stopped the read: more may be waiting.
    bool more = false;
  };
  // At most `limit` entries after `cursor` ("": from `start`). When more than `bound`
  // (>= limit) entries are waiting, the oldest are passed over so that
  // `bound` remain. Errors: "reading the journal: ...".
  Result<Batch> Read(const std::string& cursor, std::int64_t limit, std::int64_t bound);

  // Where a cursor kept from an earlier run lets reading go on.
  struct Resumed {
    std::string cursor;
    // The cursor's own entry is still there; when not (its file vacuumed
    // or rotated away), reading goes on after its time.
    bool found = false;
    // Entries older than the floor, passed over.
    std::uint64_t skipped = 0;
  };
  // The cursor to read after, moved past the entries older than
  // `floor`. Errors: "resuming the journal: ..." (a cursor the library
  // cannot parse).
  Result<Resumed> Resume(const std::string& cursor, WallTime floor);

 private:
  JournalSource(sd_journal* journal, std::uint64_t start_usec, std::string own_container);
  // Whether the current entry is one of the agent's own routine lines.
  bool OwnRoutineLine(std::string_view message);

  // Places the journal on the first entry after the cursor; false when
  // there is none.
  Result<bool> SeekFirstNew(const std::string& cursor);
  // Entries from the current one on, at most limit with a message or bound
  // in all; leaves the journal on the last one read.
  Status ReadFromHere(std::int64_t limit, std::int64_t bound, Batch& batch);

  sd_journal* journal_;
  const std::uint64_t start_usec_;
  const std::string own_container_;
};

}  // namespace rookvale::logs
