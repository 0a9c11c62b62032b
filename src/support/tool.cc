#include "support/tool.h"

#include <utility>

#include "support/process.h"

namespace rookvale {
namespace {

// How a finished run ended, from the runner's status and exit code. A run
// whose context passed its deadline was killed for it, whatever the signal
// text says.
std::optional<ToolError> Classify(const Context& run_ctx, const Status& waited,
                                  std::optional<int> exit_status) {
  if (waited) return std::nullopt;
  if (std::optional<Error> err = run_ctx.Err(); err && err->IsDeadlineExceeded()) {
    return ToolError{ToolFailure::kTimedOut, waited.error()};
  }
  if (exit_status) return ToolError{ToolFailure::kExit, waited.error()};
  return ToolError{ToolFailure::kEnded, waited.error()};
}

ToolError StartFailure(StartStep step, Error error) {
  return {step == StartStep::kPipe ? ToolFailure::kSetup : ToolFailure::kStart, std::move(error)};
}

// The run's context: ctx with the limit on top. A limit too large to add to
// the clock (Duration::max() for "none") saturates to no deadline.
Context Limited(const Context& ctx, Tool::Duration limit) {
  const Context::Clock::time_point now = Context::Clock::now();
  if (limit >= Context::Clock::time_point::max() - now) return Context::WithCancel(ctx);
  return Context::WithDeadline(ctx, now + limit);
}

}  // namespace

Tool Tool::Find(std::string_view name, Duration limit) {
  Result<std::string> path = LookPath(name);
  if (!path) return Tool("", path.error(), limit);
  return Tool(std::move(*path), Error(""), limit);
}

ToolOutput Tool::Run(const Context& ctx, std::vector<std::string> args) const {
  ToolOutput res;
  if (!installed()) {
    res.failure = ToolError{ToolFailure::kNotInstalled, lookup_error_};
    return res;
  }
  const Context run_ctx = Limited(ctx, limit_);
  RunOutput run = RunCommand(run_ctx, Command{path_, std::move(args)});
  res.out = std::move(run.out);
  res.exit_status = run.exit_status;
  if (!run.error) return res;
  if (run.failed_start) {
    res.failure = StartFailure(*run.failed_start, *run.error);
  } else {
    res.failure = Classify(run_ctx, *run.error, run.exit_status);
  }
  return res;
}

ToolLines Tool::Lines(const Context& ctx, std::vector<std::string> args, std::size_t max_line,
                      bool join_stderr) const {
  ToolLines lines(Limited(ctx, limit_), max_line);
  if (!installed()) {
    lines.start_failure_ = ToolError{ToolFailure::kNotInstalled, lookup_error_};
    return lines;
  }
  StartStep step = StartStep::kSpawn;
  Result<std::unique_ptr<Process>> started =
      Process::Start(lines.run_ctx_, Command{path_, std::move(args), join_stderr}, step);
  if (!started) {
    lines.start_failure_ = StartFailure(step, started.error());
    return lines;
  }
  lines.proc_ = std::move(*started);
  return lines;
}

ToolLines::ToolLines(Context run_ctx, std::size_t max_line)
    : run_ctx_(std::move(run_ctx)), max_line_(max_line) {}
ToolLines::ToolLines(ToolLines&&) noexcept = default;
ToolLines& ToolLines::operator=(ToolLines&&) noexcept = default;
// The Process's own destructor kills the group and reaps the child.
ToolLines::~ToolLines() = default;

std::optional<std::string> ToolLines::Next() {
  if (proc_ == nullptr || done_) return std::nullopt;
  for (;;) {
    // One byte more than the maximum leaves room for a carriage return.
    Result<std::optional<std::string>> line = proc_->ReadLine(max_line_ + 1);
    if (!line || !*line) break;
    std::string& text = **line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > max_line_) break;
    if (text.empty()) continue;
    return std::move(text);
  }
  done_ = true;
  return std::nullopt;
}

std::optional<ToolError> ToolLines::Finish() {
  if (start_failure_) return start_failure_;
  done_ = true;
  Status waited = proc_->Wait();
  return Classify(run_ctx_, waited, proc_->ExitCode());
}

}  // namespace rookvale
