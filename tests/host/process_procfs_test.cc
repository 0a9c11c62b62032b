// The process reader against the kernel's own /proc: what it answers from
// the stat line and the status file must be what comm and statm give.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_fs.h"
#include "host/process_list.h"
#include "host/process_reader.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

// The real /proc, told it is procfs (so the reader takes its shortcuts) or
// not; neither keeps descriptors unless asked to.
HostFs Proc(bool procfs, std::size_t keep = 0) { return HostFs(HostPaths{}, procfs, keep); }

// What the process table keeps of one process, or the name's failure.
struct Answers {
  std::string name;
  std::uint64_t resident = 0;
  float memory_percent = 0;
  std::string status;
  std::string user;

  bool operator==(const Answers&) const = default;
};

std::string Describe(const Result<Answers>& a) {
  if (!a) return "failed: " + a.error().Message();
  return a->name + " " + std::to_string(a->resident) + " " + std::to_string(a->memory_percent) +
         " " + a->status + " " + a->user;
}

// The reads of one candidate of the busiest-process pass: stat first, then
// the rest through a handle that carries what the stat line said.
Result<Answers> Read(ProcessReader& reader, std::int32_t pid) {
  ProcessHandle first(reader, pid);
  auto cpu = first.CpuPercent();
  if (!cpu) return cpu.error();
  ProcessHandle h(reader, pid, first.stat_name());
  auto name = h.Name();
  if (!name) return name.error();
  auto memory = h.MemoryPercent();
  if (!memory) return memory.error();
  Answers a;
  a.name = *name;
  a.resident = h.ResidentBytes().value();
  a.memory_percent = *memory;
  if (auto status = h.Status()) a.status = std::string(*status);
  a.user = h.Username();
  return a;
}

// A child that names itself and waits to be killed.
class Child {
 public:
  explicit Child(const std::string& name) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name.c_str());
      for (;;) pause();
    }
    WaitForName(name.substr(0, 15));
  }
  // A child that runs program under argv0.
  Child(const std::string& program, const std::string& argv0) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), argv0.c_str(), "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    WaitForName(std::filesystem::path(program).filename().string().substr(0, 15));
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

 private:
  void WaitForName(const std::string& comm) {
    const std::string path = "/proc/" + std::to_string(pid_) + "/comm";
    for (int i = 0; i < 500; ++i) {
      if (rookvale::testing::ReadAll(path) == comm + "\n") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "child " << pid_ << " never took the name " << comm;
  }

  pid_t pid_ = -1;
};

TEST(ProcfsProcess, StatAndStatusAnswerAsCommAndStatm) {
  ASSERT_TRUE(HostFs::IsProcfs("/proc"));
  TempDir dir;
  const std::string long_name = dir.path() + "/a-program-name-longer-than-fifteen";
  std::filesystem::create_symlink("/bin/sleep", long_name);

  Child plain("rv-plain");
  // Bytes that the status file escapes and that confuse a naive stat parse.
  Child odd("x) S 1 (y\\\tz");
  // Cut to 15 bytes by the kernel, completed from the command line.
  Child cut(long_name, long_name);
  Child stopped("rv-stopped");
  kill(stopped.pid(), SIGSTOP);
  ASSERT_EQ(waitpid(stopped.pid(), nullptr, WUNTRACED), stopped.pid());
  Child zombie("rv-zombie");
  kill(zombie.pid(), SIGKILL);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, zombie.pid(), &info, WEXITED | WNOWAIT), 0);

  struct Case {
    std::string what;
    std::int32_t pid;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"named", plain.pid(), "rv-plain"},
      {"odd bytes", odd.pid(), "x) S 1 (y\\\tz"},
      {"cut and completed", cut.pid(), "a-program-name-longer-than-fifteen"},
      {"stopped", stopped.pid(), "rv-stopped"},
      {"zombie", zombie.pid(), "rv-zombie"},
  };
  HostFs procfs = Proc(true), copies = Proc(false);
  ProcessReader fast(procfs);
  ProcessReader part(copies);
  for (const Case& c : cases) {
    auto want = Read(part, c.pid);
    auto got = Read(fast, c.pid);
    ASSERT_TRUE(want.ok()) << c.what << ": " << Describe(want);
    EXPECT_EQ(Describe(got), Describe(want)) << c.what;
    EXPECT_EQ(want->name, c.name) << c.what;
  }
  // A kernel thread has no memory of its own: no VmRSS line, zeros in statm.
  // (Its state may change between the readings; its name and memory do not.)
  if (rookvale::testing::ReadAll("/proc/2/comm") == "kthreadd\n") {
    auto got = Read(fast, 2);
    auto want = Read(part, 2);
    ASSERT_TRUE(got.ok() && want.ok());
    EXPECT_EQ(got->name, want->name);
    EXPECT_EQ(got->resident, 0u);
    EXPECT_EQ(want->resident, 0u);
  }
  EXPECT_EQ(Read(fast, stopped.pid())->status, "stop");
  EXPECT_EQ(Read(fast, zombie.pid())->status, "zombie");
  EXPECT_EQ(Read(fast, zombie.pid())->resident, 0u);
}

TEST(ProcfsProcess, EveryProcessHasTheSameName) {
  HostFs procfs = Proc(true), copies = Proc(false);
  ProcessReader fast(procfs);
  ProcessReader part(copies);
  auto pids = fast.List();
  ASSERT_TRUE(pids.ok());
  int compared = 0;
  for (std::int32_t pid : *pids) {
    // A process may take a new name between the two readings (a child that
    // execs, a kworker that picks up other work): it counts once it reads
    // the same both ways.
    std::string seen;
    for (int attempt = 0; attempt < 5; ++attempt) {
      ProcessHandle first(fast, pid);
      if (!first.CpuPercent()) break;
      auto got = ProcessHandle(fast, pid, first.stat_name()).Name();
      auto want = ProcessHandle(part, pid).Name();
      if (!got || !want) break;  // ended meanwhile
      if (*got == *want) {
        seen.clear();
        ++compared;
        break;
      }
      seen = *got + " / " + *want;
    }
    EXPECT_EQ(seen, "") << pid;
  }
  EXPECT_GT(compared, 1);
}

// A process that ends after its stat line was read drops out, as it does
// when its comm and statm are read.
TEST(ProcfsProcess, EndedCandidateDropsOut) {
  auto child = std::make_unique<Child>("rv-ending");
  const std::int32_t pid = child->pid();
  HostFs procfs = Proc(true);
  ProcessReader fast(procfs);
  ProcessHandle first(fast, pid);
  ASSERT_TRUE(first.CpuPercent().ok());
  ASSERT_TRUE(first.stat_name().has_value());
  child.reset();
  ProcessHandle h(fast, pid, first.stat_name());
  EXPECT_FALSE(h.Name().ok());
  EXPECT_FALSE(h.MemoryPercent().ok());
}

// A candidate costs its stat and status files alone.
TEST(ProcfsProcess, CandidateReadsStatAndStatusOnly) {
  Child child("rv-candidate");
  for (bool procfs : {false, true}) {
    HostFs fs = Proc(procfs, 16);
    // The facts a pass shares handed in, as the system collector does, so
    // that only the candidate's own files are kept.
    ProcessReaderOptions shared;
    shared.boot_time = 0;
    shared.total_memory = std::uint64_t{1} << 30;
    ProcessReader reader(fs, std::move(shared));
    ASSERT_TRUE(Read(reader, child.pid()).ok());
    EXPECT_EQ(fs.open_count(), procfs ? 2u : 4u) << procfs;
  }
}

}  // namespace
}  // namespace rookvale::host
