/*
 * Checks how a container's control group is found and how its CPU and memory counters are read, on
 * fake proc and sys trees in a temporary directory. Tree writes the files of a v1 or v2 layout;
 * FindContainerCgroup then turns a PID and container ID into a CPU and a memory directory, and
 * ReadCgroupCounters reads the counters from those. In v1 the two directories lie in separate
 * hierarchies, in v2 they are the same one.
 */
#include "host/cgroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

const std::string kId(64, 'c');
// Just a directory name in the fake proc tree; no such process needs to exist.
constexpr std::int32_t kPid = 4242;

// A proc and a sys root, as HOST_PROC and HOST_SYS would name them.
struct Tree {
  rookvale::testing::TempDir dir;
  // The initializer calls dir.Join, so dir must stay declared before fs: members are initialized
  // in order of declaration.
  HostFs fs{[this] {
    HostPaths p;
    p.proc = dir.Join("proc");
    p.sys = dir.Join("sys");
    return p;
  }()};

  void ProcCgroup(const std::string& text) {
    dir.Write("proc/" + std::to_string(kPid) + "/cgroup", text);
  }
  // A v1 group below the named hierarchies.
  void V1(const std::string& cpu_hier, const std::string& rel, const std::string& usage = "5000") {
    dir.Write("sys/fs/cgroup/" + cpu_hier + "/" + rel + "/cpuacct.usage", usage + "\n");
    const std::string mem = "sys/fs/cgroup/memory/" + rel + "/";
    dir.Write(mem + "memory.usage_in_bytes", "51142656\n");
    // This is 2^63 - 4096, the value v1 shows when no limit is set. The reader is expected to pass
    // it on as it stands.
    dir.Write(mem + "memory.limit_in_bytes", "9223372036854771712\n");
    // The plain and the total inactive_file differ, 4096 against 8192, so that reading one for the
    // other shows up.
    dir.Write(mem + "memory.stat",
              "cache 50331648\nrss 647168\ninactive_file 4096\ntotal_cache 50331648\n"
              "total_inactive_file 8192\n");
  }
  void V2(const std::string& rel, const std::string& max = "67108864") {
    const std::string d = "sys/fs/cgroup/" + rel + "/";
    dir.Write(d + "cpu.stat", "usage_usec 91873\nuser_usec 80000\nsystem_usec 11873\n");
    dir.Write(d + "memory.current", "51220480\n");
    dir.Write(d + "memory.max", max + "\n");
    dir.Write(d + "memory.stat", "anon 102400\nfile 50331648\ninactive_file 32768\n");
  }
  std::string Sys(const std::string& rel) const { return dir.Join("sys/fs/cgroup/" + rel); }
};

// The group is found where each layout puts it, and nowhere that could be
// another process's or outside the hierarchy.
TEST(ContainerCgroup, FoundWhereEachLayoutPutsIt) {
  struct Case {
    const char* name;
    std::string proc_cgroup;
    std::function<void(Tree&)> make;
    // Relative to the cgroup root; "" when none is to be found.
    std::string cpu, memory;
  };
  const std::string docker = "/docker/" + kId;
  const std::string scope = "/system.slice/docker-" + kId + ".scope";
  // In the row with the reused PID the group has valid counters, but its path lacks the container
  // ID, so it must be refused. In the climbing row, three steps up from sys/fs/cgroup lead to the
  // temporary directory itself, where etc/<id>/cpu.stat does exist; the lookup must still find
  // nothing. Leading ".." steps alone do not rule a path out, as the row with another cgroup
  // namespace shows.
  const std::vector<Case> cases = {
      {"v1, cpu and cpuacct mounted together",
       "12:memory:" + docker + "\n4:cpu,cpuacct:" + docker + "\n1:name=systemd:" + docker + "\n",
       [](Tree& t) { t.V1("cpu,cpuacct", "docker/" + kId); }, "cpu,cpuacct" + docker,
       "memory" + docker},
      {"v1, cpuacct alone", "4:memory:" + docker + "\n2:cpuacct:" + docker + "\n1:cpu:" + docker,
       [](Tree& t) { t.V1("cpuacct", "docker/" + kId); }, "cpuacct" + docker, "memory" + docker},
      {"v1 under a cgroup parent of its own",
       "4:memory:/lab/" + kId + "\n3:cpu,cpuacct:/lab/" + kId + "\n0::/\n",
       [](Tree& t) { t.V1("cpu,cpuacct", "lab/" + kId); }, "cpu,cpuacct/lab/" + kId,
       "memory/lab/" + kId},
      {"v2, systemd driver", "0::" + scope + "\n", [&](Tree& t) { t.V2(scope.substr(1)); },
       scope.substr(1), scope.substr(1)},
      {"v2 seen from another cgroup namespace", "0::/../../system.slice/docker-" + kId + ".scope\n",
       [&](Tree& t) { t.V2(scope.substr(1)); }, scope.substr(1), scope.substr(1)},
      {"v2, the process's own namespace root", "0::/\n", [&](Tree& t) { t.V2("docker/" + kId); },
       "docker/" + kId, "docker/" + kId},
      {"Podman, cgroupfs manager, no /proc entry", "", [&](Tree& t) { t.V2("libpod-" + kId); },
       "libpod-" + kId, "libpod-" + kId},
      {"Podman, systemd manager, no /proc entry", "",
       [&](Tree& t) { t.V2("machine.slice/libpod-" + kId + ".scope"); },
       "machine.slice/libpod-" + kId + ".scope", "machine.slice/libpod-" + kId + ".scope"},
      {"no /proc entry (the PID is gone)", "", [&](Tree& t) { t.V1("cpuacct", "docker/" + kId); },
       "cpuacct" + docker, "memory" + docker},
      {"the PID now belongs to a process of another group", "0::/user.slice/session-2.scope\n",
       [&](Tree& t) { t.V2("user.slice/session-2.scope"); }, "", ""},
      {"a path that climbs out of the hierarchy", "0::/../../../etc/" + kId + "\n",
       [&](Tree& t) { t.dir.Write("etc/" + kId + "/cpu.stat", "usage_usec 1\n"); }, "", ""},
      {"no counter files", "0::" + scope + "\n",
       [&](Tree& t) { t.dir.Write("sys/fs/cgroup" + scope + "/cgroup.procs", ""); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // Empty text means that no /proc entry is written at all, so the group has to be found by ID
    // alone.
    if (!c.proc_cgroup.empty()) t.ProcCgroup(c.proc_cgroup);
    c.make(t);
    auto dirs = FindContainerCgroup(t.fs, kPid, kId);
    if (c.cpu.empty()) {
      ASSERT_FALSE(dirs.ok());
      EXPECT_EQ(dirs.error().Message(),
                "no control group of container cccccccccccc below " + t.dir.Join("sys/fs/cgroup"));
      continue;
    }
    ASSERT_TRUE(dirs.ok()) << dirs.error().Message();
    EXPECT_EQ(dirs->cpu, t.Sys(c.cpu));
    EXPECT_EQ(dirs->memory, t.Sys(c.memory));
    EXPECT_TRUE(ReadCgroupCounters(t.fs, *dirs).ok());
  }
}

// The ID comes from the daemon's listing; one that is not hex never goes
// into a path, whatever the tree holds.
TEST(ContainerCgroup, RefusesAnIdThatIsNotHex) {
  Tree t;
  t.V2("docker/x");
  t.ProcCgroup("0::/docker/x\n");
  // The group docker/x exists and the proc entry names it, so "x" is not refused for want of a
  // match. The last ID shows that an uppercase C does not pass as hex either.
  for (const std::string& id :
       std::vector<std::string>{"", "x", "../../../../etc/" + kId, kId + "/..", "C" + kId}) {
    SCOPED_TRACE(id);
    auto dirs = FindContainerCgroup(t.fs, kPid, id);
    ASSERT_FALSE(dirs.ok());
    EXPECT_THAT(dirs.error().Message(), ::testing::EndsWith("is not hex"));
  }
}

TEST(ContainerCgroup, ReadsTheCountersOfEitherHierarchy) {
  {
    Tree t;
    t.V1("cpuacct", "docker/" + kId, "86512049");
    // The leading flag is false for v1 and true for v2.
    auto c = ReadCgroupCounters(
        t.fs, {false, t.Sys("cpuacct/docker/" + kId), t.Sys("memory/docker/" + kId)});
    ASSERT_TRUE(c.ok()) << c.error().Message();
    EXPECT_EQ(c->cpu_usage_ns, 86512049u);
    EXPECT_EQ(c->memory_usage, 51142656u);
    EXPECT_EQ(c->memory_limit, 9223372036854771712u);
    EXPECT_EQ(c->cache, 50331648u);
    EXPECT_EQ(c->total_inactive_file, 8192u);
    EXPECT_EQ(c->inactive_file, 4096u);
  }
  for (const std::string max : {"67108864", "max"}) {
    Tree t;
    t.V2("x", max);
    auto c = ReadCgroupCounters(t.fs, {true, t.Sys("x"), t.Sys("x")});
    ASSERT_TRUE(c.ok()) << c.error().Message();
    // The file of v2 counts microseconds, so usage_usec 91873 becomes 91873000 ns; the v1 figure
    // above is in nanoseconds already.
    EXPECT_EQ(c->cpu_usage_ns, 91873000u);
    EXPECT_EQ(c->memory_usage, 51220480u);
    // The word "max" means no limit and gives an empty optional, not a large number. The two v1
    // fields below stay empty too, although memory.stat has a "file" line.
    EXPECT_EQ(c->memory_limit,
              max == "max" ? std::nullopt : std::optional<std::uint64_t>(67108864));
    EXPECT_EQ(c->cache, std::nullopt);
    EXPECT_EQ(c->total_inactive_file, std::nullopt);
    EXPECT_EQ(c->inactive_file, 32768u);
  }
  // A garbled file is a failure, not a zero.
  Tree t;
  t.V2("x");
  // The other files stay valid, so the failure can come from memory.current alone.
  t.dir.Write("sys/fs/cgroup/x/memory.current", "lots\n");
  EXPECT_FALSE(ReadCgroupCounters(t.fs, {true, t.Sys("x"), t.Sys("x")}).ok());
}

}  // namespace
}  // namespace rookvale::host
