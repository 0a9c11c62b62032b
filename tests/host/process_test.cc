/*
 * Checks process parsing, naming, listing and start-time rules on made-up input, so the results do
 * not depend on what the machine is running. Some tests hand text or numbers straight to a
 * function. Others lay out a small proc tree or passwd file in a TempDir, point HostPaths at it
 * and read it back through HostFs, which runs the file handling as well as the parsing. The tests
 * share no state, but those that rewrite files between checks depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/passwd.h"
#include "host/process_boot_time.h"
#include "host/process_list.h"
#include "host/process_memory.h"
#include "host/process_name.h"
#include "host/process_reader.h"
#include "host/process_stat.h"
#include "host/process_status.h"
#include "support/json_writer.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;
using namespace std::string_literals;
using std::chrono::system_clock;

// The cast goes through a double so that callers can pass fractions of a second, which the boot
// time test needs; whatever is finer than the clock's tick is cut off.
system_clock::time_point At(double seconds) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// A stat line with the given utime, stime, start and (when given) field 42.
std::string StatLine(const std::string& comm, unsigned long utime, unsigned long stime,
                     unsigned long start, std::optional<std::string> field42 = std::nullopt) {
  // Counting from 1, utime lands in field 14, stime in 15 and start in 22. The fixed text after
  // start runs up to field 41, so adding or dropping a number here would shift what the parser
  // reads.
  std::string s = "42 (" + comm + ") S 1 42 42 0 -1 4194560 100 0 3 0 " + std::to_string(utime) +
                  " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
                  " 1000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0";
  // Without this the line ends at field 41 and has no I/O wait at all. The two zeros after it keep
  // field 42 from being the last on the line.
  if (field42) s += " " + *field42 + " 0 0";
  return s + "\n";
}

TEST(ProcessStatus, StateWords) {
  // Letters are case sensitive: T and t share a word, while r has none although R does. The 0
  // entry is the state that a status text without a State line yields.
  const std::vector<std::pair<char, std::string>> table = {
      {'R', "running"},  {'S', "sleep"},  {'D', "blocked"}, {'U', "blocked"}, {'T', "stop"},
      {'t', "stop"},     {'Z', "zombie"}, {'I', "idle"},    {'W', "wait"},    {'A', "daemon"},
      {'E', "detached"}, {'L', "lock"},   {'O', "orphan"},  {'Y', "system"},  {'X', ""},
      {'P', ""},         {'r', ""},       {0, ""}};
  for (const auto& [letter, word] : table) EXPECT_EQ(StateWord(letter), word) << letter;
}

// The README's list of process status values is exactly the words sent
// for the State letters a Linux kernel writes (fs/proc/array.c: R S D T t
// X Z P I, and K and W before 4.14; dead and parked ones have no word).
TEST(ProcessStatus, ReadmeListsTheWordsSent) {
  // A set, because several letters share a word (T and t both give "stop") and the order in the
  // README does not matter.
  std::set<std::string> sent;
  for (char letter : std::string("RSDTtXZPIKW"))
    if (!StateWord(letter).empty()) sent.emplace(StateWord(letter));
  std::ifstream in(ROOKVALE_FIXTURES "/../../README.md");
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  const std::size_t row = readme.find("| `processes[]` |");
  ASSERT_NE(row, std::string::npos);
  // The search starts at the table row, so an earlier mention of a status elsewhere in the README
  // is not picked up. Both positions must be found before substr runs, since it throws when its
  // start is npos.
  const std::size_t from = readme.find("`status` (", row), to = readme.find(')', from);
  ASSERT_NE(from, std::string::npos);
  std::set<std::string> listed;
  const std::string words = readme.substr(from, to - from);
  // Starting at 8 skips the quoted word `status` itself, which fills positions 0 to 7. Each step
  // then goes from an opening backtick past its closing one to the next opening one.
  for (std::size_t at = words.find('`', 8); at != std::string::npos;
       at = words.find('`', words.find('`', at + 1) + 1)) {
    listed.emplace(words.substr(at + 1, words.find('`', at + 1) - at - 1));
  }
  EXPECT_EQ(listed, sent) << words;
}

// An empty value is not judged alike on every line: Threads with nothing after it fails here,
// while the Facts test has an empty Uid accepted. SigQ needs both numbers around its slash.
TEST(ProcessStatus, NumericLinesAreValidated) {
  struct Case {
    std::string line;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Uid:\t1000\t1000\t1000\t1000", true},
      {"Uid:\t1000\t10x0\t1000\t1000", false},
      {"Gid:\t-1\t0\t0\t0", false},
      {"PPid:\t1", true},
      {"Tgid:\tnone", false},
      {"Threads:\t", false},
      {"VmRSS:\t    1744 kB", true},
      {"VmRSS:\t    17x4 kB", false},
      {"RssAnon:\t  oops kB", false},
      {"HugetlbPages:\t       0 kB", true},
      {"SigQ:\t16/96352", true},
      {"SigQ:\t16", false},
      {"SigBlk:\t0000000180004a02", true},
      {"SigCgt:\tzz00000000000000", false},
      {"nonvoluntary_ctxt_switches:\t-3", false},
      {"voluntary_ctxt_switches:\t120", true},
      // Lines the reader does not parse may hold anything.
      {"Cpus_allowed_list:\t0-3", true},
      {"CapEff:\tnot hex", true},
  };
  for (const Case& c : cases) {
    // The tested line sits between two good ones, so it alone decides the outcome, and a bad line
    // must fail the whole parse even though the name was already read.
    auto r = ParseProcessStatus("Name:\tx\n" + c.line + "\nState:\tS (sleeping)\n");
    EXPECT_EQ(r.ok(), c.ok) << c.line;
  }
}

// Blanks around the name go but the one inside stays, only the letter of the state is kept, and
// the first of the four Uid figures is the real one.
TEST(ProcessStatus, Facts) {
  auto r = ParseProcessStatus(
      "Name:\t  my worker \t\nState:\tD (disk sleep)\nUid:\t1001\t0\t0\t0\nGroups:\t \n"
      "VmRSS:\t    1744 kB\nKthread:\t1\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->name, "my worker");
  EXPECT_EQ(r->state, 'D');
  EXPECT_EQ(r->real_uid, 1001u);
  EXPECT_EQ(r->vm_rss_kb, 1744u);
  EXPECT_TRUE(r->kernel_thread);

  // Missing facts must stay distinguishable from zero: no uid is nullopt rather than 0, which
  // would mean root, and no VmRSS line is nullopt rather than 0 kB.
  auto bare = ParseProcessStatus("Name:\tx\nUid:\t\nKthread:\t0\n");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->real_uid, std::nullopt);
  EXPECT_EQ(bare->state, 0);
  EXPECT_EQ(bare->vm_rss_kb, std::nullopt);
  EXPECT_FALSE(bare->kernel_thread);
}

TEST(ProcessStat, Fields) {
  struct Case {
    std::string name;
    std::string line;
    std::optional<ProcessCpuTimes> want;  // nullopt: must fail
  };
  // The expected values run user, system, I/O wait, start, so the last two are swapped against
  // their order in the line: start 1234 and field 42 of "7" become {.., 7, 1234}. A bad tty fails
  // the line although the result does not carry it, whereas a bad field 42 only counts as 0.
  const std::vector<Case> cases = {
      {"plain", StatLine("bash", 150, 50, 1234, "7"), ProcessCpuTimes{150, 50, 7, 1234}},
      {"name with parentheses and blanks", StatLine("a) (b c", 1, 2, 3, "4"),
       ProcessCpuTimes{1, 2, 4, 3}},
      {"short line has no I/O wait", StatLine("bash", 1, 2, 3), ProcessCpuTimes{1, 2, 0, 3}},
      {"bad I/O wait counts as 0", StatLine("bash", 1, 2, 3, "x"), ProcessCpuTimes{1, 2, 0, 3}},
      {"bad utime", "42 (a) S 1 42 42 0 -1 0 0 0 0 0 x1 2 0 0 20 0 1 0 3\n", std::nullopt},
      {"bad tty", "42 (a) S 1 42 42 tty -1 0 0 0 0 0 1 2 0 0 20 0 1 0 3\n", std::nullopt},
      {"no start time", "42 (a) S 1 42 42 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0\n", std::nullopt},
      {"no command name", "42 a S 1 42 42 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 3\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = ParseProcessStat(c.line);
    // A mismatch ends the test here, so past the next line both the result and the expected value
    // are known to exist.
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->user, c.want->user) << c.name;
    EXPECT_EQ(r->system, c.want->system) << c.name;
    EXPECT_EQ(r->io_wait, c.want->io_wait) << c.name;
    EXPECT_EQ(r->start, c.want->start) << c.name;
  }
}

// The name reaches from the first opening parenthesis to the last closing one, because a command
// may contain either. With none, or with the pair the wrong way round, the answer is an empty name
// and not an error.
TEST(ProcessStat, CommandName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {StatLine("bash", 1, 2, 3), "bash"},
      {StatLine("a) (b c", 1, 2, 3), "a) (b c"},
      {StatLine("", 1, 2, 3), ""},
      {"42 a S 1\n", ""},
      {"42 ) a ( S 1\n", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(StatCommandName(line), want) << line;
}

TEST(ProcessStat, LifetimeCpuPercent) {
  const std::int64_t boot = 1'700'000'000;
  const auto now = At(1'700'001'000);
  struct Case {
    std::string name;
    ProcessCpuTimes t;
    double want;
  };
  // The figures work out at 100 ticks a second, with now 1000 s after boot. In the first case the
  // start is 50000 ticks, or 500 s, which leaves 500 s of life; 30000 + 20000 ticks are 500 s of
  // CPU time, hence 100. A start of 99 ticks counts as 0 s, so 10 s over 1000 s is exactly 1. A
  // life of zero or less gives 0 instead of a division by zero or a negative share.
  const std::vector<Case> cases = {
      {"one CPU busy half the time", {30000, 20000, 0, 50000}, 100},
      {"two CPUs busy all its life", {150000, 50000, 0, 0}, 200},
      {"I/O wait counts", {0, 0, 1000, 0}, 1},
      {"start ticks drop their fractions", {0, 1000, 0, 99}, 1},
      {"start in the future", {100, 100, 0, 200000}, 0},
      {"started this very second", {100, 100, 0, 100000}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(LifetimeCpuPercent(c.t, boot, now), c.want) << c.name;
  }
}

// The resident count is the second figure, in pages. A bad or missing later field still fails the
// line, even though the wanted figure could be read.
TEST(ProcessMemory, Statm) {
  EXPECT_EQ(*ParseStatmResidentPages("765 440 412 5 0 123 0\n"), 440u);
  EXPECT_EQ(*ParseStatmResidentPages("0 0 0 0 0 0 0\n"), 0u);
  EXPECT_FALSE(ParseStatmResidentPages("765 440 412 5 x 123 0\n").ok());
  EXPECT_FALSE(ParseStatmResidentPages("765 440 412 5 0\n").ok());
  EXPECT_FALSE(ParseStatmResidentPages("").ok());
}

TEST(ProcessMemory, PercentRoundsAt32Bits) {
  // 100 × rss in float, then ÷ total in float, lands one float step away from
  // the double result rounded to float.
  const std::uint64_t rss = 681035ull * 4096;
  const std::uint64_t total = 16384000ull * 1024;
  float got = MemoryPercent(rss, total);
  EXPECT_EQ(got, 16.626833f);
  // Proves that the sample tells the two ways of rounding apart; with figures where they agree,
  // the check above would pass for either.
  EXPECT_NE(got, static_cast<float>(100.0 * rss / total));
  // The JSON text must show the digits of the float itself, not the longer tail that appears once
  // it is widened to a double.
  JsonWriter w;
  w.Float(got);
  EXPECT_EQ(*std::move(w).Finish(), "16.626833");

  // An unknown total must not turn into infinity or NaN.
  EXPECT_EQ(MemoryPercent(rss, 0), 0);
}

// Trailing slashes are dropped before the last part is taken, so "/dir/" gives "dir"; a path of
// slashes alone gives "/" and an empty one ".".
TEST(ProcessName, PathBase) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/usr/bin/postgres-exporter", "postgres-exporter"},
      {"relative/x", "x"},
      {"plain", "plain"},
      {"/dir/", "dir"},
      {"///", "/"},
      {"", "."}};
  for (const auto& [in, want] : table) EXPECT_EQ(PathBase(in), want) << in;
}

// The name rules over one process directory, with comm, status and cmdline
// present or missing.
TEST(ProcessName, Rules) {
  // Begins with the line feed that ends the Name line, so a case can append it directly to a name.
  const std::string kStatusTail = "\nState:\tS (sleeping)\nUid:\t0\t0\t0\t0\n";
  struct Case {
    std::string name;
    std::optional<std::string> comm;
    std::optional<std::string> status;
    std::optional<std::string> cmdline;
    std::optional<std::string> want;  // nullopt: must fail
  };
  // The kernel cuts comm to 15 bytes, so a name that long may be incomplete: "postgres-export" has
  // exactly 15 and is completed from the base name of the first argument, but only if that begins
  // with it. At 14 bytes no command line is needed, and its absence does no harm. The s suffix
  // keeps the NUL bytes between arguments, which a plain literal would end at.
  const std::vector<Case> cases = {
      {"comm as it is", "bash\n", std::nullopt, std::nullopt, "bash"},
      {"only one line feed goes", "odd\n\n", std::nullopt, std::nullopt, "odd\n"},
      {"missing comm uses status", std::nullopt, "Name:\tnginx" + kStatusTail, std::nullopt,
       "nginx"},
      {"empty comm uses status", "\n", "Name:\t sshd \t" + kStatusTail, std::nullopt, "sshd"},
      {"15 bytes: completed from the command line", "postgres-export\n",
       "Name:\tpostgres-export" + kStatusTail, "/usr/bin/postgres-exporter\0--flag\0"s,
       "postgres-exporter"},
      {"command line that does not extend the name", "postgres-export\n",
       "Name:\tpostgres-export" + kStatusTail, "/usr/bin/pg\0"s, "postgres-export"},
      {"long status name, empty command line", "kworker/u8:2-ev\n",
       "Name:\tkworker/u8:2-events_unbound" + kStatusTail, "", "kworker/u8:2-events_unbound"},
      {"14-byte status name needs no command line", std::nullopt,
       "Name:\tfourteen-bytes" + kStatusTail, std::nullopt, "fourteen-bytes"},
      {"needed command line missing", "postgres-export\n", "Name:\tpostgres-export" + kStatusTail,
       std::nullopt, std::nullopt},
      {"needed status missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"needed status with a bad numeric line", std::nullopt,
       "Name:\tnginx\nPPid:\tx" + kStatusTail, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, or a file left by the one before would stand in for one
    // that should be missing.
    TempDir dir;
    // A nullopt leaves the file out altogether, which is a different input from a file that exists
    // but is empty.
    if (c.comm) dir.Write("proc/7/comm", *c.comm);
    if (c.status) dir.Write("proc/7/status", *c.status);
    if (c.cmdline) dir.Write("proc/7/cmdline", *c.cmdline);
    HostPaths paths;
    paths.proc = dir.Join("proc");
    HostFs fs(paths);
    ProcessReader reader(fs);
    ProcessHandle h(reader, 7);
    auto name = h.Name();
    ASSERT_EQ(name.ok(), c.want.has_value()) << c.name;
    if (name) {
      EXPECT_EQ(*name, *c.want) << c.name;
    }
  }
}

// The kept table follows the file: a rewrite, a removal and a return are
// each seen at the next call. (The rewrite changes the size: a same-size
// rewrite within one clock tick of the file system keeps its time stamps.)
TEST(Passwd, KeptTableFollowsTheFile) {
  TempDir dir;
  HostPaths paths;
  paths.passwd = dir.Write("passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
  const HostFs fs(paths);
  PasswdCache cache;
  ASSERT_TRUE(cache.Get(fs).ok());
  // The uid stays 1000 in every version of the file, so the name alone shows which version
  // answered.
  EXPECT_EQ(cache.Get(fs)->Lookup(1000), "alice");

  // "alice" and "carol" are equally long; it is /bin/bash in place of /bin/sh that makes the file
  // two bytes longer.
  dir.Write("passwd", "carol:x:1000:1000::/home/carol:/bin/bash\n");
  ASSERT_TRUE(cache.Get(fs).ok());
  EXPECT_EQ(cache.Get(fs)->Lookup(1000), "carol");

  // A removed file must give an error, not the table kept from before, and that failure must not
  // stop the next call from reading the file once it is back.
  std::filesystem::remove(paths.passwd);
  EXPECT_FALSE(cache.Get(fs).ok());
  dir.Write("passwd", "bob:x:1000:1000::/home/bob:/bin/sh\n");
  ASSERT_TRUE(cache.Get(fs).ok());
  EXPECT_EQ(cache.Get(fs)->Lookup(1000), "bob");
}

TEST(Passwd, FirstEntryOfTheUid) {
  // Besides the duplicate uid, this covers leading blanks (trimmed), a line with too few fields,
  // an empty name and a uid that is not a number. None of these spoils the entries around it.
  auto t = PasswdTable::Parse(
      "# comment\n"
      "root:x:0:0:root:/root:/bin/bash\n"
      "\n"
      "  alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
      "alice-again:x:1000:1000::/home/alice2:/bin/sh\n"
      "short:x:2000\n"
      ":x:3000:3000::/:/bin/sh\n"
      "odd:x:abc:0::/:/bin/sh\n");
  EXPECT_EQ(t.Lookup(0), "root");
  EXPECT_EQ(t.Lookup(1000), "alice");
  EXPECT_EQ(t.Lookup(2000), "");
  EXPECT_EQ(t.Lookup(3000), "");
  EXPECT_EQ(t.Lookup(99999), "");
}

TEST(ProcessList, NumericEntriesInOrder) {
  TempDir dir;
  for (const char* e :
       {"300", "2", "1", "net", "self", "2147483647", "2147483648", "-5", "+7", "12a"}) {
    std::filesystem::create_directories(dir.Join(std::string("proc/") + e));
  }
  HostPaths paths;
  paths.proc = dir.Join("proc");
  HostFs fs(paths);
  auto pids = ListProcesses(fs);
  ASSERT_TRUE(pids.ok());
  // Sorted as numbers: as text, 2147483647 would come before 300. 2147483648 is one more than an
  // int32 holds and is left out rather than wrapped, and signs or trailing letters disqualify an
  // entry. Callers may binary search the list.
  EXPECT_EQ(*pids, (std::vector<std::int32_t>{1, 2, 300, 2147483647}));

  paths.proc = dir.Join("missing");
  HostFs missing(paths);
  auto failed = ListProcesses(missing);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix; what follows holds the path, which differs from run
  // to run.
  EXPECT_EQ(failed.error().Message().rfind("listing processes: open ", 0), 0u);
}

TEST(BootTime, BtimeOnAHostUptimeInAGuest) {
  TempDir dir;
  dir.Write("proc/stat", "cpu  1 2 3 4\nintr 5\nbtime 1700000000\nprocesses 9\n");
  dir.Write("proc/uptime", "500.75 100.00\n");
  HostPaths paths;
  paths.proc = dir.Join("proc");
  HostFs fs(paths);
  const auto now = At(1'700'001'000.5);
  EXPECT_EQ(*ReadBootTime(fs, /*guest=*/false, now), 1'700'000'000);
  // 1700001000.5 - 500.75 = 1700000499.75, fractions dropped.
  EXPECT_EQ(*ReadBootTime(fs, /*guest=*/true, now), 1'700'000'499);

  // The uptime file is still good here, so the failure shows that a host does not fall back on it
  // when btime is missing.
  dir.Write("proc/stat", "cpu  1 2 3 4\n");
  EXPECT_FALSE(ReadBootTime(fs, false, now).ok());
  dir.Write("proc/uptime", "soon\n");
  EXPECT_FALSE(ReadBootTime(fs, true, now).ok());
}

TEST(BootTime, GuestDetection) {
  // The s suffix keeps the NUL that separates the variables. The last variable may lack one, as in
  // the next line.
  EXPECT_TRUE(EnvironNamesContainer("PATH=/bin\0container=lxc\0"s));
  EXPECT_TRUE(EnvironNamesContainer("container=docker"s));
  EXPECT_FALSE(EnvironNamesContainer("container=podman\0HOME=/\0"s));
  EXPECT_TRUE(CgroupNamesContainer("12:cpu,cpuacct:/docker/0123abcd\n0::/\n"));
  EXPECT_TRUE(CgroupNamesContainer("0::/lxc.payload.web\n"));
  EXPECT_FALSE(CgroupNamesContainer("0::/init.scope\n"));

  TempDir dir;
  HostPaths paths;
  paths.proc = dir.Join("proc");
  const HostFs fs(paths);
  // Points the probe into the temporary directory, so a marker file on the machine running the
  // test cannot sway the result.
  GuestProbe probe{dir.Join("dockerenv")};
  // No environ file is written for process 1, so detection has to carry on without it.
  dir.Write("proc/1/cgroup", "0::/\n");
  EXPECT_FALSE(DetectContainerGuest(fs, probe));
  // An empty file will do, as its presence is the sign. The cgroup text still names no container,
  // so this alone turns the answer.
  dir.Write("dockerenv", "");
  EXPECT_TRUE(DetectContainerGuest(fs, probe));
  // Takes the marker away again, so that the next result can come only from the cgroup line.
  probe.docker_env = dir.Join("nothing");
  dir.Write("proc/1/cgroup", "1:name=systemd:/docker/abc\n");
  EXPECT_TRUE(DetectContainerGuest(fs, probe));
}

}  // namespace
}  // namespace rookvale::host
