// Running outside programs. A child is started with posix_spawn into a
// process group of its own, with standard input from /dev/null, default
// signal dispositions and an empty signal mask (even while the agent blocks
// SIGINT and SIGTERM), and close-on-exec pipes. When the Context ends, or
// its deadline passes, the whole group is killed, so a tool's own children
// cannot keep a pipe open. Failures read "exit status N" or "signal: killed"
// (the signal's conventional name).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/look_path.h"
#include "support/result.h"

namespace rookvale {

// Which step of starting a child failed: making the pipe and wake-up handle
// (the agent's own resources) or starting the program itself.
enum class StartStep { kPipe, kSpawn };

struct Command {
  std::string path;               // program to run (from LookPath)
  std::vector<std::string> args;  // arguments after the program name
  bool join_stderr = false;       // standard error into the stdout pipe; else /dev/null
};

// The whole standard output and how the run ended. Output is kept even when
// the run failed (some tools report through their exit status and still
// print a useful document).
struct RunOutput {
  std::string out;
  std::optional<Error> error;  // start failure, "exit status N", "signal: killed"
  // The status the program exited with (0 included); nothing when it did
  // not start or was ended by a signal. smartctl's status is a bit mask
  // that callers read.
  std::optional<int> exit_status;
  // Set when the child did not start: which step failed.
  std::optional<StartStep> failed_start;
};

// Runs the command to its end and captures standard output.
RunOutput RunCommand(const Context& ctx, const Command& cmd);

// A running child whose standard output is read line by line.
class Process {
 public:
  static Result<std::unique_ptr<Process>> Start(const Context& ctx, const Command& cmd);
  // The same, telling on failure which step failed (a context that already
  // ended counts as kSpawn).
  static Result<std::unique_ptr<Process>> Start(const Context& ctx, const Command& cmd,
                                                StartStep& failed_step);
  // Kills the group (if still running) and reaps the child.
  ~Process();

  // The next line without its line feed (a final line without one counts),
  // nothing at the end of the output, or an error when a line is longer than
  // max_line bytes ("token too long") or the context ended. After an error
  // the reader stops; call Wait() or let the destructor end the child.
  Result<std::optional<std::string>> ReadLine(std::size_t max_line);

  // Ends the run: kills the group unless output was read to its end, then
  // reaps the child and reports how it ended.
  Status Wait();

  // After Wait(): the exit status when the child exited by itself.
  std::optional<int> ExitCode() const;

 private:
  friend RunOutput RunCommand(const Context& ctx, const Command& cmd);
  Process() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Knobs for tests only.
namespace process_internal {
// Where pidfd_open is refused (old kernels, seccomp filters) the child's exit
// is noticed by polling instead; tests switch pidfds off to cover that path.
void SetPidfdEnabled(bool enabled);
// How long output is still read after the child exited and its group was
// killed (1 s by default); only a writer that left the group can use it up.
void SetDrainAfterExit(std::chrono::milliseconds d);
}  // namespace process_internal

}  // namespace rookvale
