// The real binary against what nobody expects at its inputs: files that
// never end or block, roots that are not there, paths a registration
// cannot write, credentials in the endpoint, too few descriptors, and a
// token file others can read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/binary.h"
#include "support/fake_server.h"
#include "support/fixture.h"
#include "support/scoped_env.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kQuietCollectors[] =
    "docker: {enabled: false}\ngpu: {enabled: false}\nsmart: {enabled: false}\n"
    "zfs: {enabled: false}\n";

// Each start refused at once, with a line that says what is wrong.
TEST(Safeguards, HostileStartsEndAtOnceWithTheReason) {
  TempDir dir;
  const std::string fifo = dir.Join("fifo.yaml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Write("big.yaml", "# " + std::string(2 << 20, 'x') + "\n");
  const std::string good = dir.Write("c.yaml", kQuietCollectors);
  struct Row {
    std::vector<std::string> args;
    const char* env_name;  // nullptr for none
    std::string env_value;
    std::string want;
  };
  const Row rows[] = {
      {{"-once", "-config", fifo},
       nullptr,
       "",
       "Failed to load config: reading config: open " + fifo + ": not a regular file\n"},
      {{"-config", "/dev/zero"},
       nullptr,
       "",
       "Failed to load config: reading config: open /dev/zero: not a regular file\n"},
      {{"-once", "-config", big},
       nullptr,
       "",
       "Failed to load config: reading config: read " + big + ": larger than 1048576 bytes\n"},
      {{"-once", "-config", good},
       "HOST_PROC",
       "/nonexistent",
       "Invalid host root: HOST_PROC=/nonexistent: no such file or directory\n"},
      {{"-once", "-config", good},
       "HOST_SYS",
       good,
       "Invalid host root: HOST_SYS=" + good + ": not a directory\n"},
      // The mount table's variable is judged by its directory.
      {{"-once", "-config", good},
       "HOST_PROC_MOUNTINFO",
       "/nonexistent/mountinfo",
       "Invalid host root: HOST_PROC_MOUNTINFO=/nonexistent/mountinfo: no such file or "
       "directory\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    std::optional<ScopedEnv> env;
    if (r.env_name) env.emplace(r.env_name, r.env_value);
    RunningBinary agent(r.args);
    std::optional<Finished> f = agent.WaitFor(10s);
    ASSERT_TRUE(f.has_value()) << "still running after 10 s";
    EXPECT_EQ(f->exit_code, 1);
    EXPECT_EQ(StripLogPrefix(f->err), r.want);
    EXPECT_EQ(f->out, "");
  }
}

// HOST_PROC_MOUNTINFO names a file whose directory is searched, "mountinfo"
// first, then "mounts": a directory with only "mounts" is a good table.
TEST(Safeguards, MountTableVariableNamesADirectorysFile) {
  TempDir dir;
  const std::string table = dir.Join("table");
  std::filesystem::create_directory(table);
  dir.Write("table/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  ScopedEnv env("HOST_PROC_MOUNTINFO", table + "/mountinfo");
  RunningBinary agent({"-once", "-config", dir.Write("c.yaml", kQuietCollectors)});
  std::optional<Finished> f = agent.WaitFor(20s);
  ASSERT_TRUE(f.has_value()) << "still running after 20 s";
  ASSERT_EQ(f->exit_code, 0) << f->err;
  auto payload = nlohmann::json::parse(f->out);
  const auto& disks = payload["collectors"]["system"]["disk"];
  ASSERT_EQ(disks.size(), 1u) << disks;
  EXPECT_EQ(disks[0]["mountpoint"], "/");
  EXPECT_EQ(disks[0]["device"], "/dev/sda1");
}

// A HOST_PROC tree whose files block or never end (a FIFO for a stat file,
// a status linked to /dev/zero) still gives a payload, at once.
TEST(Safeguards, HostileHostTreeStillGivesAPayload) {
  TempDir dir;
  const std::string proc = dir.Join("proc");
  std::filesystem::copy(
      FixturePath("procs/proc"), proc,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  ASSERT_EQ(unlink((proc + "/1/stat").c_str()), 0);
  ASSERT_EQ(mkfifo((proc + "/1/stat").c_str(), 0600), 0);
  ASSERT_EQ(unlink((proc + "/20/status").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (proc + "/20/status").c_str()), 0);
  ScopedEnv env("HOST_PROC", proc);
  RunningBinary agent({"-once", "-config", dir.Write("c.yaml", kQuietCollectors)});
  std::optional<Finished> f = agent.WaitFor(20s);
  ASSERT_TRUE(f.has_value()) << "still running after 20 s";
  ASSERT_FALSE(f->out.empty()) << f->err;
  auto payload = nlohmann::json::parse(f->out);
  EXPECT_TRUE(payload["collectors"]["system"].is_object());
}

// A registration whose file cannot be written never asks the server, so no
// token is issued that nobody keeps; a dangling link is left as it was.
TEST(Safeguards, RegistrationThatCannotWriteNeverAsks) {
  int requests = 0;
  FakeServer fake;
  fake.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 201;
    res.set_content(R"({"token":"t","lab_id":"l"})", "application/json");
  });
  fake.Start();
  TempDir dir;
  const std::string dangling = dir.Join("dangling.yaml");
  ASSERT_EQ(symlink(dir.Join("gone/config.yaml").c_str(), dangling.c_str()), 0);
  // Where nothing can be created, root or not (procfs stands for a
  // read-only or full file system): only the start of the message is fixed,
  // the temporary file's name holds the process ID.
  const std::pair<std::string, std::string> rows[] = {
      {dangling, "Failed to write config: writing config: open " + dangling +
                     ": no such file or directory\n"},
      {"/proc/rookvale-test.yaml",
       "Failed to write config: writing config: open /proc/rookvale-test.yaml.tmp-"},
  };
  for (const auto& [path, want] : rows) {
    Finished f =
        RunBinary({"-register", "-server", fake.url("/api/v1"), "-secret", "s", "-config", path});
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_EQ(StripLogPrefix(f.err).rfind(want, 0), 0u) << f.err;
  }
  EXPECT_EQ(requests, 0);
  char target[512] = {};
  ASSERT_GT(readlink(dangling.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), dir.Join("gone/config.yaml"));
}

TEST(Safeguards, PasswordInTheEndpointIsNeverLogged) {
  TempDir dir;
  Finished f = RunBinary({"-register", "-server", "http://user:PASS@127.0.0.1:1/api/v1", "-secret",
                          "s", "-config", dir.Join("c.yaml")});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err.find("PASS"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("http://user:xxxxx@127.0.0.1:1/api/v1/register"), std::string::npos)
      << f.err;
}

// Started with a soft limit of 16 descriptors (a unit's or a shell's), the
// agent raises it to the hard limit and still lists processes: there is
// always one, itself.
TEST(Safeguards, LowDescriptorLimitIsRaised) {
  TempDir dir;
  const std::string cfg = dir.Write("c.yaml", kQuietCollectors);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1024) GTEST_SKIP() << "hard limit too low to show the difference";
  struct rlimit low = saved;
  low.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::optional<RunningBinary> agent;
  agent.emplace(std::vector<std::string>{"-once", "-config", cfg});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  Finished f = agent->Wait();
  ASSERT_FALSE(f.out.empty()) << f.err;
  auto payload = nlohmann::json::parse(f.out);
  const auto& processes = payload["collectors"]["system"]["processes"];
  ASSERT_TRUE(processes.is_array()) << f.err;
  EXPECT_FALSE(processes.empty());
}

// When even the hard limit is too low, the files that could not be opened
// are not passed off as a host without processes: the cycle says why.
TEST(Safeguards, DescriptorShortageIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own memory checks open a pipe; without a descriptor to
  // spare they report a false fault and end the program first.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime would take";
#endif
  TempDir dir;
  const std::string cfg = dir.Write("c.yaml", kQuietCollectors);
  const std::string err_path = dir.Join("stderr");
  // The limit is lowered in the child alone: a hard limit once lowered
  // cannot always be raised again, even by root.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(126);
    const struct rlimit low = {12, 12};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(126);
    execl(ROOKVALE_BINARY, ROOKVALE_BINARY, "-once", "-config", cfg.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string err = ReadAll(err_path);
  EXPECT_NE(err.find("Out of file descriptors: "), std::string::npos) << err;
  EXPECT_NE(err.find(" opens failed with \"too many open files\" in this cycle"), std::string::npos)
      << err;
}

TEST(Safeguards, TokenFileReadableByOthersIsWarnedAbout) {
  TempDir dir;
  const std::string cfg =
      dir.Write("c.yaml", std::string("api_endpoint: http://127.0.0.1:1/api\ntoken: tok\n") +
                              kQuietCollectors);
  ASSERT_EQ(chmod(cfg.c_str(), 0644), 0);
  RunningBinary agent({"-config", cfg});
  EXPECT_TRUE(agent.WaitForLog("Warning: config file " + cfg +
                               " is readable by other users (mode 0644) and holds the token: "
                               "chmod 640 " +
                               cfg + "\n"))
      << agent.Stderr();
  agent.Signal(SIGTERM);
  agent.Wait();
}

}  // namespace
}  // namespace rookvale::testing
