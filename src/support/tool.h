// One way to run the outside tools the agent reads (nvidia-smi, smartctl,
// zpool, journalctl, docker). A Tool is a program looked up on PATH once,
// with a time limit that each of its runs gets on top of the caller's
// context, so a hung tool costs at most that limit. Output is taken whole
// (Run) or read as lines of bounded length (Lines). A failed run carries a
// kind that callers branch on; its error text is what users see and is never
// compared.
//
// Thread safety: a Tool does not change after Find and may be shared; a
// ToolLines belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace rookvale {

class Process;

// Why a run gave no answer, or not all of it.
enum class ToolFailure {
  kNotInstalled,  // not on PATH when the Tool was made
  kSetup,         // the agent could not make the pipe or its wake-up handle
  kStart,         // the program could not be started, or the context had ended
  kExit,          // it ran and exited with a non-zero status
  kTimedOut,      // killed because the run's time limit (or a caller's deadline) passed
  kEnded,         // any other end: a signal, shutdown, a pipe that could not be read
};

struct ToolError {
  ToolFailure kind;
  // exec: "zpool": executable file not found in $PATH; pipe: ...;
  // fork/exec /usr/sbin/zpool: ...; exit status 2; signal: killed.
  Error error;
};

struct ToolOutput {
  std::string out;  // all of standard output, kept when the run failed too
  std::optional<ToolError> failure;
  // The status the program exited with by itself (0 included).
  std::optional<int> exit_status;
};

// A running tool whose standard output is read line by line. Ending it early
// (Finish, or destruction) kills the tool's whole process group, so a tool
// that keeps writing cannot hold the caller.
class ToolLines {
 public:
  ToolLines(ToolLines&&) noexcept;
  ToolLines& operator=(ToolLines&&) noexcept;
  ~ToolLines();

  // Why the tool did not start; Next() then gives nothing.
  const std::optional<ToolError>& start_failure() const { return start_failure_; }

  // The next line that is not empty, without its line feed and a carriage
  // return before it. Nothing at the end of the output, at a line longer
  // than the maximum (which ends the reading, as the end of output would),
  // at the time limit or when the context ends.
  std::optional<std::string> Next();

  // Ends the run (killing it unless its output was read to the end), reaps
  // it and reports how it ended.
  std::optional<ToolError> Finish();

 private:
  friend class Tool;
  ToolLines(Context run_ctx, std::size_t max_line);

  Context run_ctx_;
  std::size_t max_line_;
  std::unique_ptr<Process> proc_;
  std::optional<ToolError> start_failure_;
  bool done_ = false;
};

class Tool {
 public:
  using Duration = Context::Clock::duration;

  // Looks name up on PATH (a name with a slash is checked as given); a tool
  // that is not found makes every run fail with kNotInstalled and the
  // lookup's error.
  static Tool Find(std::string_view name, Duration limit);

  bool installed() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  Duration limit() const { return limit_; }

  // Runs the tool to its end under ctx and the time limit and captures its
  // standard output (standard error is discarded).
  ToolOutput Run(const Context& ctx, std::vector<std::string> args) const;

  // Starts the tool under ctx and the time limit for reading its output in
  // lines of at most max_line bytes; join_stderr sends standard error into
  // the same pipe instead of discarding it.
  ToolLines Lines(const Context& ctx, std::vector<std::string> args, std::size_t max_line,
                  bool join_stderr = false) const;

 private:
  Tool(std::string path, Error lookup_error, Duration limit)
      : path_(std::move(path)), lookup_error_(std::move(lookup_error)), limit_(limit) {}

  std::string path_;    // empty when not installed
  Error lookup_error_;  // why it is not installed
  Duration limit_;
};

}  // namespace rookvale
