/*
 * Exercises running child processes with real shell scripts: the search along PATH, captured
 * output and exit texts, cancellation, reading line by line, and the cleanup of a child and its
 * process group. ProcessTest gives each test a temporary directory, writes the scripts there and
 * checks at the end that no child and no descriptor is left over. Several tests run once with
 * pidfd on and once with it off, and both ways must give the same results. Time limits well below
 * the scripts' sleeps tell a child that was killed from one that was waited for.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/emulation.h"

namespace rookvale {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// No error reads as an empty string, so a table can state success and failure in one column.
std::string ErrText(const std::optional<Error>& e) { return e ? e->Message() : ""; }
std::string ErrText(const Status& s) { return s ? "" : s.error().Message(); }

int CountOpenFds() {
  int n = 0;
  // The iterator's own descriptor is counted too, but it adds the same one to both counts that the
  // fixture compares.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Whether pid has ended: gone, or a zombie waiting for a reaper that may
// never come (the container's init need not reap).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or ')', so the last ')'
  // marks its end. The state letter is two characters further on, as the Z in "12 (sh) Z 1".
  std::size_t paren = line.rfind(')');
  // An empty line, read when the process went away after the open, has no ')' and counts as ended.
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms mode) {
  // The temporary stream closes at the end of this statement. A script still open for writing
  // could not be executed: exec would fail with "text file busy".
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

constexpr fs::perms kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = fs::temp_directory_path() / "rookvale-process-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fds_before_ = CountOpenFds();
    // A run that leans on the grace after exit instead of killing the group
    // then shows as a hang.
    process_internal::SetDrainAfterExit(seconds(60));
  }

  void TearDown() override {
    // These switches outlive the fixture, so a test that turned pidfd off or changed the grace
    // must not pass that on to the next one.
    process_internal::SetPidfdEnabled(true);
    process_internal::SetDrainAfterExit(seconds(1));
    fs::remove_all(dir_);
    // Every run must have reaped its child, and closed every descriptor.
    errno = 0;
    // With no child at all waitpid fails with ECHILD. A result of 0 would mean a child still runs,
    // and a pid that a finished one was never reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(CountOpenFds(), fds_before_);
  }

  // A shell script in the test's directory running body.
  Command Script(const std::string& body, bool join_stderr = false) {
    // The counter gives each call its own file, so a second script in one test does not overwrite
    // the first.
    fs::path path = dir_ / ("script" + std::to_string(++scripts_));
    WriteFile(path, "#!/bin/sh\n" + body + "\n", kExec);
    return Command{.path = path, .args = {}, .join_stderr = join_stderr};
  }

  fs::path dir_;
  int fds_before_ = 0;
  int scripts_ = 0;
};

TEST_F(ProcessTest, LookPath) {
  fs::path a = dir_ / "a", b = dir_ / "b";
  // A directory normally has execute bits as well, so the search must look at the kind of file and
  // not at the mode alone.
  fs::create_directories(a / "tool2");
  fs::create_directories(b);
  WriteFile(a / "shadow", "", kPlain);
  WriteFile(b / "shadow", "", kExec);
  WriteFile(b / "tool2", "", kExec);
  WriteFile(a / "plain", "", kPlain);
  WriteFile(b / "tool", "", kExec);
  WriteFile(a / "here", "", kExec);

  struct Case {
    std::string path_env;
    std::string name;
    std::string want;  // the path found, or the error
  };
  const std::string both = a.string() + ":" + b.string();
  const Case cases[] = {
      {both, "tool", b / "tool"},
      {both, "shadow", b / "shadow"},  // not executable in a
      {both, "tool2", b / "tool2"},    // a directory in a
      {both, "plain", R"(exec: "plain": executable file not found in $PATH)"},
      {both, "missing", R"(exec: "missing": executable file not found in $PATH)"},
      {both, "", R"(exec: "": executable file not found in $PATH)"},
      {":" + b.string(), "here", "./here"},  // empty entry: the current directory
      {b.string() + "/", "tool", b / "tool"},
      {b.string(), a / "here", a / "here"},  // a slash skips the search
      {both, a / "plain",
       "exec: \"" + (a / "plain").string() + "\": executable file not found in $PATH"},
      {"", "tool", R"(exec: "tool": executable file not found in $PATH)"},
  };

  // PATH and the current directory belong to the whole process, so both are saved here and put
  // back after the loop. The loop uses EXPECT, which does not return early and skip that.
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  fs::path saved_cwd = fs::current_path();
  // The case with an empty PATH entry expects "./here", and that file exists only in a.
  fs::current_path(a);
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path_env + " name=" + c.name);
    ::setenv("PATH", c.path_env.c_str(), 1);
    Result<std::string> got = LookPath(c.name);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
  fs::current_path(saved_cwd);
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(ProcessTest, RunCommandReportsOutputAndExit) {
  struct Case {
    std::string body;
    bool join_stderr;
    std::string want_out;
    std::string want_err;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'", false, "a\nb\n", ""},
      {"echo partial; exit 3", false, "partial\n", "exit status 3"},
      {"echo before; kill -KILL $$", false, "before\n", "signal: killed"},
      {"kill -TERM $$", false, "", "signal: terminated"},
      {"kill -USR1 $$", false, "", "signal: user defined signal 1"},
      {"echo out; echo err >&2", false, "out\n", ""},
      {"echo out; echo err >&2", true, "out\nerr\n", ""},
      // Standard input is /dev/null: cat ends at once.
      {"cat; readlink /proc/self/fd/0", false, "/dev/null\n", ""},
      // A background job holding the pipe is killed once the script exits.
      {"sleep 30 & echo started", false, "started\n", ""},
  };
  for (bool pidfd : {true, false}) {
    process_internal::SetPidfdEnabled(pidfd);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body + (pidfd ? " (pidfd)" : " (polling)"));
      auto start = Clock::now();
      RunOutput got = RunCommand(Context(), Script(c.body, c.join_stderr));
      EXPECT_EQ(got.out, c.want_out);
      EXPECT_EQ(ErrText(got.error), c.want_err);
      // Waiting for the background sleep would take 30 seconds, and leaning on the grace after
      // exit 60, so either one breaks this limit.
      EXPECT_LT(Clock::now() - start, seconds(5));
    }
  }
}

TEST_F(ProcessTest, BackgroundJobOfTheCommandIsKilled) {
  for (bool pidfd : {true, false}) {
    SCOPED_TRACE(pidfd ? "pidfd" : "polling");
    process_internal::SetPidfdEnabled(pidfd);
    // The script prints the pid of its background job. That job is not a child of the test, so
    // waitpid cannot be used on it and ProcessEnded looks in /proc.
    RunOutput got = RunCommand(Context(), Script("sleep 30 & echo $!"));
    ASSERT_FALSE(got.error) << got.error->Message();
    pid_t grandchild = std::stoi(got.out);
    auto give_up = Clock::now() + seconds(2);
    // A killed process may take a moment to disappear, so the check allows it up to two seconds.
    while (!ProcessEnded(grandchild) && Clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(ProcessEnded(grandchild));
  }
}

TEST_F(ProcessTest, WriterOutsideTheGroupDoesNotHoldTheRun) {
  // setsid leaves the group, so only giving up on the pipe ends the run.
  // The fifo makes the script exit only after the stray has left.
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Command cmd = Script("setsid sh -c 'echo >" + fifo.string() + "; exec sleep 4' &\n" + "read x <" +
                       fifo.string() + "; echo started");
  // The stray sleeps for 4 seconds with the output pipe open. A grace of 300 ms has to end the run
  // inside the 2 second limit below.
  process_internal::SetDrainAfterExit(milliseconds(300));
  auto start = Clock::now();
  RunOutput got = RunCommand(Context(), cmd);
  EXPECT_LT(Clock::now() - start, seconds(2));
  EXPECT_EQ(got.out, "started\n");
  EXPECT_EQ(ErrText(got.error), "");
}

TEST_F(ProcessTest, SpawnFailureIsAnError) {
  ROOKVALE_SKIP_UNDER_EMULATION(
      "qemu-user runs posix_spawn's child as a copy, not in shared memory, so the child's exec "
      "error never reaches the parent and the child's exit reads \"exit status 127\"");
  // The file exists but has no execute bit, so it is the exec that fails, not the lookup of the
  // file.
  WriteFile(dir_ / "plain", "#!/bin/sh\n", kPlain);
  struct Case {
    fs::path path;
    std::string want;
  };
  const Case cases[] = {
      {dir_ / "missing", "no such file or directory"},
      {dir_ / "plain", "permission denied"},
  };
  for (const Case& c : cases) {
    RunOutput got = RunCommand(Context(), Command{.path = c.path, .args = {}});
    EXPECT_EQ(ErrText(got.error), "fork/exec " + c.path.string() + ": " + c.want);
    EXPECT_EQ(got.out, "");
  }
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalState) {
  ROOKVALE_SKIP_UNDER_EMULATION(
      "qemu-user resets only the signals the guest can name, so a host signal it keeps for "
      "itself reaches the child as its caller left it");
  // Blocked and ignored signals are inherited through fork and exec. Without a reset the child
  // would show SIGINT and SIGTERM in SigBlk and SIGUSR1 in SigIgn.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore = {}, old_usr1 = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);

  // The exec puts grep in the shell's place, so /proc/self/status describes the very process that
  // was started.
  RunOutput got = RunCommand(Context(), Script("exec grep -E '^Sig(Blk|Ign):' /proc/self/status"));

  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(ErrText(got.error), "");
  EXPECT_EQ(got.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(ProcessTest, ContextEndKillsTheGroup) {
  enum class End { kCancel, kDeadline };
  struct Case {
    std::string name;
    End end;
    std::string body;
  };
  const Case cases[] = {
      {"cancel", End::kCancel, "echo ready; sleep 30"},
      {"deadline", End::kDeadline, "echo ready; sleep 30"},
      // Output has ended, so the run waits for the exit alone.
      {"deadline after output closed", End::kDeadline, "echo ready; exec >/dev/null; sleep 30"},
  };
  for (bool pidfd : {true, false}) {
    process_internal::SetPidfdEnabled(pidfd);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (pidfd ? " (pidfd)" : " (polling)"));
      Context ctx = c.end == End::kCancel ? Context::WithCancel(Context())
                                          : Context::WithTimeout(Context(), milliseconds(200));
      // A jthread joins when it is destroyed, so the canceller ends with this pass of the loop,
      // and a deadline case leaves it empty.
      std::jthread canceller;
      if (c.end == End::kCancel) {
        // The lambda holds a copy of ctx; cancelling the copy has to end the run that was given
        // the original.
        canceller = std::jthread([ctx] {
          std::this_thread::sleep_for(milliseconds(200));
          ctx.Cancel();
        });
      }
      auto start = Clock::now();
      RunOutput got = RunCommand(ctx, Script(c.body));
      EXPECT_LT(Clock::now() - start, seconds(2));
      EXPECT_EQ(got.out, "ready\n");
      EXPECT_EQ(ErrText(got.error), "signal: killed");
    }
  }
}

TEST_F(ProcessTest, EndedContextStartsNothing) {
  Context ctx = Context::WithCancel(Context());
  ctx.Cancel();
  RunOutput got = RunCommand(ctx, Script("echo ran"));
  EXPECT_EQ(got.out, "");
  // The text is the context's own, not "signal: killed", because there was no child to kill.
  EXPECT_EQ(ErrText(got.error), "context canceled");
}

TEST_F(ProcessTest, ReadLine) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= 20000; ++i) numbers.push_back(std::to_string(i));
  struct Case {
    std::string body;
    // Longest line accepted, without its newline: with 5, "12345" is returned and "123456" ends
    // the reading with an error.
    std::size_t max_line;
    std::vector<std::string> want_lines;
    std::string want_err;   // the reader's last result
    std::string want_wait;  // checked when the output was read to its end
  };
  const Case cases[] = {
      {"printf 'one\\ntwo\\n'", 100, {"one", "two"}, "", ""},
      {"printf 'one\\nlast'", 100, {"one", "last"}, "", ""},
      {"printf 'a\\r\\n\\nb'", 100, {"a\r", "", "b"}, "", ""},
      {"echo x; exit 4", 100, {"x"}, "", "exit status 4"},
      {"seq 1 20000", 10, numbers, "", ""},  // spans many reads
      {"head -c 100000 /dev/zero | tr '\\0' x; echo", 100000, {std::string(100000, 'x')}, "", ""},
      {"printf '12345'", 5, {"12345"}, "", ""},
      {"printf '12345\\n123456\\nmore\\n'", 5, {"12345"}, "token too long", ""},
      {"printf '123456'", 5, {}, "token too long", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<std::unique_ptr<Process>> p = Process::Start(Context(), Script(c.body));
    ASSERT_TRUE(p) << p.error().Message();
    std::vector<std::string> lines;
    // Starts as a success without a line. The loop overwrites it and stops on an error or at the
    // end of output, so it keeps the last result for the checks below.
    Result<std::optional<std::string>> line = std::optional<std::string>();
    while ((line = (*p)->ReadLine(c.max_line)) && *line) lines.push_back(**line);
    EXPECT_EQ(lines, c.want_lines);
    EXPECT_EQ(line ? "" : line.error().Message(), c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(ErrText((*p)->Wait()), c.want_wait);
    } else {
      // The reader stays stopped.
      Result<std::optional<std::string>> again = (*p)->ReadLine(c.max_line);
      EXPECT_EQ(again ? "" : again.error().Message(), c.want_err);
      (void)(*p)->Wait();
    }
  }
}

TEST_F(ProcessTest, WaitAfterPartialReadKillsAWriterBlockedOnThePipe) {
  auto start = Clock::now();
  // The script writes without end and blocks once the pipe is full, so it would never exit by
  // itself after two lines are read.
  Result<std::unique_ptr<Process>> p = Process::Start(Context(), Script("yes"));
  ASSERT_TRUE(p) << p.error().Message();
  for (int i = 0; i < 2; ++i) {
    Result<std::optional<std::string>> line = (*p)->ReadLine(10);
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "y");
  }
  EXPECT_EQ(ErrText((*p)->Wait()), "signal: killed");
  EXPECT_LT(Clock::now() - start, seconds(2));
}

TEST_F(ProcessTest, ReadLineReturnsTheContextError) {
  Context ctx = Context::WithTimeout(Context(), milliseconds(200));
  auto start = Clock::now();
  Result<std::unique_ptr<Process>> p = Process::Start(ctx, Script("echo ready; sleep 30"));
  ASSERT_TRUE(p) << p.error().Message();
  Result<std::optional<std::string>> first = (*p)->ReadLine(10);
  ASSERT_TRUE(first && *first);
  Result<std::optional<std::string>> second = (*p)->ReadLine(10);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().IsDeadlineExceeded()) << second.error().Message();
  // The reader reports the deadline, while Wait reports how the child died because of it.
  EXPECT_EQ(ErrText((*p)->Wait()), "signal: killed");
  EXPECT_LT(Clock::now() - start, seconds(2));
}

TEST_F(ProcessTest, DestructorEndsARunningChild) {
  auto start = Clock::now();
  {
    // The two children differ in what is left to wait for: this one still holds its output open,
    // the second has closed it and only its exit is outstanding.
    Result<std::unique_ptr<Process>> unread = Process::Start(Context(), Script("sleep 30"));
    ASSERT_TRUE(unread) << unread.error().Message();
    Result<std::unique_ptr<Process>> read_to_end =
        Process::Start(Context(), Script("exec >/dev/null; sleep 30"));
    ASSERT_TRUE(read_to_end) << read_to_end.error().Message();
    Result<std::optional<std::string>> end = (*read_to_end)->ReadLine(10);
    ASSERT_TRUE(end);
    // A success without a value is the end of output, not an error.
    EXPECT_FALSE(*end);
  }
  // Both destructors ran at the closing brace, so the time measured includes them.
  EXPECT_LT(Clock::now() - start, seconds(2));
}

}  // namespace
}  // namespace rookvale
