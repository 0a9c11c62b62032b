#include "host/proc_file_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_fs.h"
#include "host/process_list.h"
#include "host/read_file.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string PathOf(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

// The kept descriptor answers with what the kernel writes at the time of the
// read, not with what it wrote when the file was opened.
TEST(ProcFileCache, KeptDescriptorReadsTheFileAnew) {
  ASSERT_TRUE(HostFs::IsProcfs("/proc"));
  char saved[16] = {};
  prctl(PR_GET_NAME, saved);
  ProcFileCache cache(8);
  std::array<char, 4096> buf;
  std::string spill;
  const pid_t self = getpid();

  ASSERT_EQ(prctl(PR_SET_NAME, "cache-before"), 0);
  auto first =
      cache.Read(self, ProcFile::kComm, PathOf(self, "comm"), buf.data(), buf.size(), spill);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, "cache-before\n");
  const std::size_t fds = OpenDescriptors();

  ASSERT_EQ(prctl(PR_SET_NAME, "cache-after"), 0);
  auto second =
      cache.Read(self, ProcFile::kComm, PathOf(self, "comm"), buf.data(), buf.size(), spill);
  prctl(PR_SET_NAME, saved);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(*second, "cache-after\n");
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(cache.open_count(), 1u);
}

TEST(ProcFileCache, PassClosesWhatItDidNotRead) {
  const std::size_t before = OpenDescriptors();
  ProcFileCache cache(8);
  std::array<char, 4096> buf;
  std::string spill;
  const pid_t self = getpid();
  auto read = [&](ProcFile f, const char* name) {
    ASSERT_TRUE(cache.Read(self, f, PathOf(self, name), buf.data(), buf.size(), spill).ok());
  };

  read(ProcFile::kStat, "stat");
  read(ProcFile::kStatus, "status");
  cache.EndPass();
  EXPECT_EQ(cache.open_count(), 2u);
  read(ProcFile::kStat, "stat");
  cache.EndPass();
  EXPECT_EQ(cache.open_count(), 1u);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  cache.EndPass();
  EXPECT_EQ(cache.open_count(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A process that ended gives the error of a first read, and its descriptor
// goes.
TEST(ProcFileCache, EndedProcessFailsAsAFirstReadWould) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  ProcFileCache cache(8);
  std::array<char, 4096> buf;
  std::string spill;
  const std::string path = PathOf(child, "stat");
  ASSERT_TRUE(cache.Read(child, ProcFile::kStat, path, buf.data(), buf.size(), spill).ok());
  ASSERT_EQ(cache.open_count(), 1u);

  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  auto gone = cache.Read(child, ProcFile::kStat, path, buf.data(), buf.size(), spill);
  auto fresh = ReadRecordFile(path, buf.data(), buf.size(), spill);
  ASSERT_FALSE(gone.ok());
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(gone.error().Message(), fresh.error().Message());
  EXPECT_EQ(cache.open_count(), 0u);
}

TEST(ProcFileCache, KeepsNoMoreThanItsLimit) {
  ProcFileCache cache(1);
  std::array<char, 4096> buf;
  std::string spill;
  const pid_t self = getpid();
  EXPECT_TRUE(
      cache.Read(self, ProcFile::kStat, PathOf(self, "stat"), buf.data(), buf.size(), spill).ok());
  EXPECT_TRUE(
      cache.Read(self, ProcFile::kStatm, PathOf(self, "statm"), buf.data(), buf.size(), spill)
          .ok());
  EXPECT_EQ(cache.open_count(), 1u);
}

// A host-wide procfs file is read anew through one kept descriptor.
TEST(ProcFileCache, HostWideFileReadAnewThroughOneDescriptor) {
  char saved[16] = {};
  prctl(PR_GET_NAME, saved);
  ProcFileCache cache(8);
  std::string out;
  ASSERT_EQ(prctl(PR_SET_NAME, "host-before"), 0);
  ASSERT_TRUE(cache.ReadInto("/proc/self/comm", out).ok());
  EXPECT_EQ(out, "host-before\n");
  const std::size_t fds = OpenDescriptors();

  ASSERT_EQ(prctl(PR_SET_NAME, "host-after"), 0);
  ASSERT_TRUE(cache.ReadInto("/proc/self/comm", out).ok());
  prctl(PR_SET_NAME, saved);
  EXPECT_EQ(out, "host-after\n");
  EXPECT_EQ(OpenDescriptors(), fds);
}

// Sysfs attributes (the temperature sensors') are kept like /proc files, and
// a host-wide descriptor that a pass did not use is closed after it.
TEST(ProcFileCache, SysfsAttributeKeptAndUnusedHostFilesClosed) {
  const std::string attr = "/sys/devices/system/cpu/online";
  auto direct = ReadSysAttr(attr);
  if (!direct.ok()) GTEST_SKIP() << "no " << attr;
  const std::size_t before = OpenDescriptors();
  ProcFileCache cache(8);
  std::string out;
  for (int i = 0; i < 2; ++i) {
    auto kept = cache.ReadAttr(attr);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, *direct);
    ASSERT_TRUE(cache.ReadInto("/proc/loadavg", out).ok());
    EXPECT_EQ(OpenDescriptors(), before + 2);
    cache.EndPass();
  }
  ASSERT_TRUE(cache.ReadAttr(attr).ok());
  cache.EndPass();
  EXPECT_EQ(OpenDescriptors(), before + 1);
  cache.EndPass();
  EXPECT_EQ(OpenDescriptors(), before);
}

// Through a kept descriptor too, a file comes whole however many reads it
// takes.
TEST(ProcFileCache, LargeProcfsFileComesWhole) {
  // Megabytes, and the same from read to read unless a module loads.
  std::string fresh;
  if (!ReadProcFileInto("/proc/kallsyms", fresh).ok() || fresh.size() < 65536) {
    GTEST_SKIP() << "no readable /proc/kallsyms of some size";
  }
  ProcFileCache cache(8);
  std::string out;
  ASSERT_TRUE(cache.ReadInto("/proc/kallsyms", out).ok());
  ASSERT_TRUE(cache.ReadInto("/proc/kallsyms", out).ok());
  EXPECT_EQ(out, fresh);
}

// The host-wide files read as one record are one record in the kernel too:
// through a kept descriptor the first short read brings every line.
TEST(ProcFileCache, OneRecordHostFilesComeWhole) {
  // The name of each line ("cpu0", "MemFree"); a line of figures alone
  // (loadavg, uptime) counts as "#".
  auto keys = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const bool named = std::isalpha(static_cast<unsigned char>(text[at])) != 0;
      out.push_back(named ? text.substr(at, text.find_first_of(" :", at) - at) : "#");
      at = end + 1;
    }
    return out;
  };
  ProcFileCache cache(8);
  for (const char* path : {"/proc/stat", "/proc/meminfo", "/proc/loadavg", "/proc/uptime"}) {
    SCOPED_TRACE(path);
    std::string fresh;
    ASSERT_TRUE(ReadProcFileInto(path, fresh).ok());
    std::string out;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(cache.ReadInto(path, out, true).ok());
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      EXPECT_EQ(keys(out), keys(fresh));
    }
  }
}

// A plain file (a mount table named by HOST_PROC_MOUNTINFO, say) is read
// afresh every time, so a replaced one is never read stale.
TEST(ProcFileCache, PlainFileIsNotKept) {
  rookvale::testing::TempDir dir;
  const std::string path = dir.Write("mountinfo", "first\n");
  ProcFileCache cache(8);
  std::string out;
  const std::size_t fds = OpenDescriptors();
  ASSERT_TRUE(cache.ReadInto(path, out).ok());
  EXPECT_EQ(out, "first\n");
  EXPECT_EQ(OpenDescriptors(), fds);
  dir.Write("mountinfo.new", "second\n");
  std::filesystem::rename(dir.Join("mountinfo.new"), path);
  ASSERT_TRUE(cache.ReadInto(path, out).ok());
  EXPECT_EQ(out, "second\n");
}

TEST(ProcFileCache, ListingKeepsTheDirectoryOpen) {
  HostFs fs(HostPaths{}, /*procfs=*/true, /*keep=*/8);
  auto first = ListProcesses(fs);
  ASSERT_TRUE(first.ok());
  const std::size_t fds = OpenDescriptors();
  auto second = ListProcesses(fs);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(OpenDescriptors(), fds);
  for (const auto* pids : {&*first, &*second}) {
    EXPECT_TRUE(std::binary_search(pids->begin(), pids->end(), getpid()));
  }
}

}  // namespace
}  // namespace rookvale::host
