/*
 * Checks the way from the kernel's mount tables to partitions and their usage. The parser tests
 * cover the list of file system types, the escapes in paths and the two table formats; that list
 * filters the tables, so it is read along with them. ReadPartitions is then run over a fixture
 * tree and over temporary trees that show which table is preferred. PartitionReader, which keeps a
 * table between calls, is tested against real mounts in a child process. The last tests work out
 * sizes from block counts.
 */
#include "host/partitions.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "host/proc_file_cache.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

// The std::less<> comparator is part of the type the parsers take, and it allows lookups without
// building a string.
const std::set<std::string, std::less<>> kPhysical = {"ext4", "xfs", "vfat", "zfs"};

// Resolves links to an absolute path, so that paths the reader reports can be compared as text.
// Gives an empty string when the fixture is not found.
std::string FixtureRoot() {
  char buf[PATH_MAX];
  return realpath(rookvale::testing::FixturePath("host").c_str(), buf) ? buf : "";
}

HostPaths FixturePaths() {
  const std::string root = FixtureRoot();
  HostPaths p;
  p.proc = root + "/proc";
  p.sys = root + "/sys";
  p.etc = root + "/etc";
  p.dev = root + "/dev";
  return p;
}

TEST(Filesystems, PhysicalTypesPlusNodevZfs) {
  // Types marked nodev are dropped, with zfs as the one exception, and it must match in full: zfsx
  // does not pass.
  auto types = ParseFilesystems("nodev\tsysfs\n\text4\n\txfs\nnodev\tzfs\nnodev\tzfsx\n");
  EXPECT_EQ(types, (std::set<std::string, std::less<>>{"ext4", "xfs", "zfs"}));
  EXPECT_EQ(ParseFilesystems("nodev\ttmpfs\n").count("zfs"), 0u);
}

TEST(DecodeEscapes, AsInADoubleQuotedLiteral) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/plain", "/plain"},
      {"/my\\040disk", "/my disk"},
      {"/tab\\011x\\134y", "/tab\tx\\y"},
      {"/hex\\x41\\u00e9", "/hexA\xc3\xa9"},
      {"/bad\\q", std::nullopt},
      {"/octal\\400", std::nullopt},
      {"/short\\04", std::nullopt},
      {"/quote\"", std::nullopt},
      {"/trailing\\", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEscapes(c.in), c.want) << c.in;
}

TEST(Mountinfo, FieldsFilterAndEscapes) {
  auto parts = ParseMountinfo(
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
      "28 27 8:2 / /my\\040data rw - xfs /dev/sda2 rw\n"
      "29 27 8:3 / /bad\\q rw - ext4 /dev/sda3 rw\n"
      "30 27 0:51 / /none rw - ext4 none rw\n"
      "31 27 8:1 / /again rw - ext4 /dev/sda1 rw\n",
      "mi", kPhysical);
  ASSERT_TRUE(parts);
  // Of six lines, the proc one goes because its type is not in kPhysical, and the one with source
  // "none" goes although it is ext4.
  ASSERT_EQ(parts->size(), 4u);
  EXPECT_EQ((*parts)[0].device, "/dev/sda1");
  EXPECT_EQ((*parts)[0].mountpoint, "/");
  EXPECT_EQ((*parts)[0].fstype, "ext4");
  EXPECT_EQ((*parts)[0].dev_number, "8:1");
  EXPECT_EQ((*parts)[1].mountpoint, "/my data");
  EXPECT_EQ((*parts)[2].mountpoint, "/bad\\q");  // undecodable: kept as written
  EXPECT_EQ((*parts)[3].mountpoint, "/again");   // no de-duplication
}

TEST(Mountinfo, InvalidLine) {
  // The first line has no " - " between its two halves and the second has two of them; one is
  // required. Such a line fails the whole table, whereas a bad escape above does not.
  for (const char* line : {"27 1 8:1 / / rw ext4 /dev/sda1 rw", "27 1 8:1 / / rw - ext4 - x - y"}) {
    auto parts = ParseMountinfo(std::string(line) + "\n", "/p/mountinfo", kPhysical);
    ASSERT_FALSE(parts) << line;
    EXPECT_EQ(parts.error().Message(),
              std::string("found invalid mountinfo line in file /p/mountinfo: ") + line + " ");
  }
}

TEST(Mounts, SourcePointType) {
  auto parts = ParseMounts(
      "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 /a\\040b xfs rw 0 0\n",
      kPhysical);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].mountpoint, "/a b");
  EXPECT_EQ(parts[1].device, "/dev/sdb1");
}

TEST(ReadPartitions, FixtureResolvesMapperAndRoot) {
  HostPaths paths = FixturePaths();
  HostFs fs(paths);
  auto parts = ReadPartitions(fs);
  ASSERT_TRUE(parts) << parts.error().Message();
  std::vector<std::string> got;
  // Joining the fields makes a mismatch print the whole list, and the comparison also fixes the
  // order.
  for (const Partition& p : *parts) got.push_back(p.device + " " + p.mountpoint + " " + p.fstype);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "/dev/sda1 / ext4",
                     paths.dev + "/dm-0 /srv/my data xfs",
                     "/dev/sda2 /boot vfat",
                     "tank /tank zfs",
                     "/dev/sda3 /gone ext4",
                 }));
}

TEST(ReadPartitions, TableSearchOrder) {
  TempDir dir;
  HostPaths paths;
  paths.proc = dir.path();
  // A handle per reading: the roots change below.
  auto read = [&paths] {
    // The lambda holds paths by reference, so changes made between calls take effect.
    HostFs fs(paths);
    return ReadPartitions(fs);
  };
  EXPECT_FALSE(read());  // no table at all
  dir.Write("filesystems", "\text4\n");
  // Each table names a different device, so the device in the result tells which table was read.
  // /dev/a shows that the tables of process 1 come before those under self.
  dir.Write("self/mounts", "/dev/c / ext4 rw 0 0\n");
  dir.Write("self/mountinfo", "1 1 8:1 / / rw - ext4 /dev/b rw\n");
  dir.Write("1/mounts", "/dev/a / ext4 rw 0 0\n");
  auto parts = read();
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].device, "/dev/a");

  // HOST_PROC_MOUNTINFO: only that directory, mountinfo before mounts.
  dir.Write("alt/mounts", "/dev/d / ext4 rw 0 0\n");
  // Only the directory part counts; the file "anything" does not exist.
  paths.proc_mountinfo = dir.Join("alt/anything");
  parts = read();
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].device, "/dev/d");
  dir.Write("alt/mountinfo", "1 1 8:1 / / rw - ext4 /dev/e rw\n");
  parts = read();
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].device, "/dev/e");

  ::unlink(dir.Join("filesystems").c_str());
  // The mount table is still there, but without the list of types it cannot be filtered, so the
  // reading fails.
  EXPECT_FALSE(read());
}

// A kept mount table is parsed again once the kernel reports a mount or an
// unmount, and only then: the next reading after each shows it. Runs in a
// child with its own mount namespace, so needs the right to mount; skipped
// without it.
TEST(PartitionReader, SeesMountsAsTheyComeAndGo) {
  // Made before the fork and removed by the parent: the child leaves through _exit, which runs no
  // destructors.
  TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new namespace still shares mount events with the old one until its mounts are made
    // private; without that, the bind mount below could spread to the host. Exit status 77 tells
    // the parent to skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
      _exit(77);
    }
    HostPaths paths;
    paths.proc = "/proc";
    paths.proc_mountinfo = "/proc/self/mountinfo";
    // Told procfs, keeping descriptors, whatever the mount table's path.
    HostFs fs(paths, /*procfs=*/true, /*keep=*/8);
    PartitionReader reader;
    // Takes a new reading at each call. Test assertions made in the child would not reach the
    // parent, so failures travel as exit codes: 2 for a failed reading, 3 to 6 for the steps
    // below.
    auto has = [&](const std::string& mountpoint) {
      auto parts = reader.Read(fs);
      if (!parts) _exit(2);
      for (const Partition& p : *parts) {
        if (p.mountpoint == mountpoint) return true;
      }
      return false;
    };
    auto before = reader.Read(fs);
    if (!before || before->empty()) _exit(77);  // no physical file system to bind
    if (has(dir.path()) || has(dir.path())) _exit(3);
    // A bind mount keeps the type and device of its source, so it passes the filter as a physical
    // file system.
    if (mount(before->front().mountpoint.c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr)) {
      _exit(77);
    }
    // The first reading must notice the change, and the second must still show it when nothing new
    // is reported.
    if (!has(dir.path()) || !has(dir.path())) _exit(4);
    if (umount(dir.path().c_str()) != 0) _exit(5);
    if (has(dir.path())) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status means something only if the child was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FsUsage, Formula) {
  // 1000 blocks, 400 free, 300 of them available to ordinary users. Used is 1000 - 400, while free
  // reports the 300. The percentage is 600 of 600 + 300, so the 100 reserved blocks count on
  // neither side.
  FsUsage u = ComputeFsUsage(FsStat{1000, 400, 300, 4096});
  EXPECT_EQ(u.total, 1000u * 4096);
  EXPECT_EQ(u.free, 300u * 4096);
  EXPECT_EQ(u.used, 600u * 4096);
  EXPECT_DOUBLE_EQ(u.used_percent, 600.0 / 900.0 * 100.0);
  // An empty file system gives 0 instead of dividing by zero.
  EXPECT_EQ(ComputeFsUsage(FsStat{0, 0, 0, 4096}).used_percent, 0);
}

// Sizes past what 32 bits count: bytes past 4 GiB, and blocks past 2^32
// (a volume over 16 TiB of 4 KiB blocks), as a 32-bit host sees them too.
TEST(FsUsage, SizesPast32Bits) {
  struct Row {
    FsStat st;
    std::uint64_t total, free, used;
  };
  const std::uint64_t k4GiBBlocks = (4ull << 30) / 4096;
  const std::uint64_t k16TiBBlocks = 1ull << 32;
  // In the first row 4 GiB used would be 0 in 32 bits. In the second the block count 2^32 + 2
  // would shrink to 2, making the total 8192 bytes.
  const Row rows[] = {
      {{k4GiBBlocks + 1, 1, 1, 4096}, (4ull << 30) + 4096, 4096, 4ull << 30},
      {{k16TiBBlocks + 2, k16TiBBlocks, 2, 4096}, (16ull << 40) + 8192, 8192, 8192},
  };
  for (const Row& r : rows) {
    FsUsage u = ComputeFsUsage(r.st);
    EXPECT_EQ(u.total, r.total);
    EXPECT_EQ(u.free, r.free);
    EXPECT_EQ(u.used, r.used);
  }
}

}  // namespace
}  // namespace rookvale::host
