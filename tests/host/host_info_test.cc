/*
 * Checks the host description put together from uname, sysinfo, the platform files and /proc.
 * System calls are answered by FakeSyscalls and files come from a fixture tree, so the expected
 * values do not depend on the machine. Read builds new readers for each call and passes both
 * sources to ReadHostInfo. The failure tests start from this working setup and break one source at
 * a time, since a single missing source must fail the whole reading.
 */
#include "host/host_info.h"

#include <gtest/gtest.h>

#include "host/fake_syscalls.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::FakeSyscalls;
using rookvale::testing::TempDir;

HostPaths FixturePaths() {
  HostPaths p;
  const std::string root = rookvale::testing::FixturePath("host");
  p.proc = root + "/proc";
  p.sys = root + "/sys";
  p.etc = root + "/etc";
  p.dev = root + "/dev";
  p.kernel_hostname = root + "/proc/sys/kernel/hostname";
  // The programs and the marker file point nowhere, so that those of the machine running the tests
  // cannot influence the platform.
  p.lsb_release = "/nonexistent/lsb_release";
  p.raspi_config = "/nonexistent/raspi-config";
  p.dockerenv = "/nonexistent/.dockerenv";
  return p;
}

// A first reading as the system collector makes it: not a container guest,
// /proc/stat read here.
Result<HostInfo> Read(const HostPaths& paths, const Syscalls& sys) {
  HostFs fs(paths);
  PlatformReader platform(fs);
  return ReadHostInfo(fs, sys, /*guest=*/false, platform);
}

TEST(HostInfo, Fixture) {
  FakeSyscalls sys;
  auto info = Read(FixturePaths(), sys);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->hostname, "fixture-node");
  EXPECT_EQ(info->platform, "ubuntu");
  EXPECT_EQ(info->uptime, 86400u);
}

TEST(HostInfo, HostNameFallback) {
  struct Case {
    std::string nodename;
    const char* want;
  };
  // A null want means that the node name itself is expected. 63 characters are still accepted; an
  // empty name or one of 64 characters, the longest Linux allows, gives way to the host name file.
  const Case cases[] = {
      {"", "fixture-host"},
      {std::string(63, 'a'), nullptr},
      {std::string(64, 'a'), "fixture-host"},
  };
  for (const Case& c : cases) {
    FakeSyscalls sys;
    sys.uname->nodename = c.nodename;
    auto info = Read(FixturePaths(), sys);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hostname, c.want ? c.want : c.nodename);
  }
}

TEST(HostInfo, FailsAsAWhole) {
  struct Case {
    const char* name;
    void (*breaks)(HostPaths&, FakeSyscalls&);
  };
  const Case cases[] = {
      {"uname", [](HostPaths&, FakeSyscalls& s) { s.uname.reset(); }},
      {"sysinfo", [](HostPaths&, FakeSyscalls& s) { s.sysinfo.reset(); }},
      {"host name file",
       [](HostPaths& p, FakeSyscalls& s) {
         // The file matters once the node name is unusable, so both have to go before no host name
         // is left.
         s.uname->nodename = "";
         p.kernel_hostname = "/nonexistent";
       }},
      {"process directory", [](HostPaths& p, FakeSyscalls&) { p.proc = "/nonexistent"; }},
  };
  for (const Case& c : cases) {
    // Paths and fake are made anew for each row, so a break does not carry over to the next.
    HostPaths paths = FixturePaths();
    FakeSyscalls sys;
    c.breaks(paths, sys);
    EXPECT_FALSE(Read(paths, sys)) << c.name;
  }
  // A /proc without a btime line has no boot time.
  TempDir dir;
  // Unlike the "/nonexistent" row, this directory exists and its stat file can be read; what it
  // lacks is the btime line.
  dir.Write("stat", "cpu  1 2 3 4 5 6 7\n");
  HostPaths paths = FixturePaths();
  paths.proc = dir.path();
  FakeSyscalls sys;
  EXPECT_FALSE(Read(paths, sys));
}

}  // namespace
}  // namespace rookvale::host
