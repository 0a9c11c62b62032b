#include "support/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace rookvale {
namespace {

using testing::TempDir;

// Outside files are read without blocking and within a cap, whatever sits
// at the path: a FIFO without a writer, a device without an end, a file
// larger than the caller can want.
TEST(ReadFile, RefusesWhatCannotBeReadWhole) {
  TempDir dir;
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string path;
    std::size_t cap;
    std::string want_error;  // "" for a read that succeeds
  };
  const Row rows[] = {
      {dir.Write("small", "abc"), 3, ""},
      {dir.Write("big", std::string(4, 'x')), 3,
       "read " + dir.Join("big") + ": larger than 3 bytes"},
      {fifo, 1 << 20, "open " + fifo + ": not a regular file"},
      {"/dev/zero", 1 << 20, "open /dev/zero: not a regular file"},
      {dir.path(), 1 << 20, "open " + dir.path() + ": not a regular file"},
      {dir.Join("absent"), 1 << 20, "open " + dir.Join("absent") + ": no such file or directory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto text = ReadFile(r.path, {.max_bytes = r.cap});
    if (r.want_error.empty()) {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(*text, "abc");
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().Message(), r.want_error);
    }
  }
  EXPECT_EQ(ReadFile(dir.Join("absent"), {.max_bytes = 1}).error().Errno(), ENOENT);
}

// A caller may take what is not a regular file, still within the cap.
TEST(ReadFile, DeviceAllowedStaysWithinTheCap) {
  auto text = ReadFile("/dev/zero", {.max_bytes = 100000, .regular_only = false});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Message(), "read /dev/zero: larger than 100000 bytes");
}

}  // namespace
}  // namespace rookvale
