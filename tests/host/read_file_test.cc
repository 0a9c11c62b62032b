#include "host/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

// A copied tree can hold what the kernel's never does: a FIFO that nobody
// writes, a link to a device without an end. Every reader comes back at
// once, with a bounded answer or an error.
TEST(ReadFile, FifosAndEndlessDevicesNeitherBlockNorGrow) {
  TempDir dir;
  const std::string fifo = dir.Join("stat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  auto whole = ReadProcFile(fifo);
  EXPECT_TRUE(!whole.ok() || whole->empty());
  char buf[64];
  std::string spill;
  auto record = ReadRecordFile(fifo, buf, sizeof buf, spill);
  EXPECT_TRUE(!record.ok() || record->empty());
  auto attr = ReadSysAttr(fifo);
  EXPECT_TRUE(!attr.ok() || attr->empty());

  auto zero = ReadProcFile("/dev/zero");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().Message(), "read /dev/zero: file too large");
  auto zero_record = ReadRecordFile("/dev/zero", buf, sizeof buf, spill);
  ASSERT_FALSE(zero_record.ok());
  EXPECT_EQ(zero_record.error().Message(), "read /dev/zero: file too large");
  auto zero_attr = ReadSysAttr("/dev/zero");  // one page at most, as for sysfs
  ASSERT_TRUE(zero_attr.ok());
  EXPECT_EQ(zero_attr->size(), 4096u);
}

// A one-record reread stops at the first short read, yet a record longer
// than the buffer still comes whole, and every reread sees the file as it is
// now.
TEST(ReadFile, OneRecordRereadComesWhole) {
  TempDir dir;
  for (std::size_t size : {0, 1, 4095, 4096, 4097, 20000}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string path = dir.Write("record", text);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string out = "left over";
    ASSERT_TRUE(RereadInto(fd, out, true).ok());
    EXPECT_EQ(out, text);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(RereadInto(fd, out, true).ok());
    EXPECT_EQ(out, "");
    close(fd);
  }
}

}  // namespace
}  // namespace rookvale::host
