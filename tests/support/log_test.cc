#include "support/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rookvale::testing {
namespace {

// Standard error of this test process moved to a file for the scope, so
// that the logger writes where JOURNAL_STREAM may point.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : saved_(dup(2)) {
    std::fflush(stderr);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    ::close(fd);
    SetLogOutput(nullptr);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
    SetLogOutput(nullptr);
  }
  // JOURNAL_STREAM's text for the file standard error now is.
  static std::string Name() {
    struct stat st {};
    fstat(2, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  int saved_;
};

void WriteSome() {
  LogError("Failed to load config: {}", "broken");
  LogWarning("Warning: two\nlines");
  LogNotice("noted");
  Logf("plain");
}

TEST(Log, JournalStreamGetsPrioritiesAndNoTimeStamp) {
  TempDir dir;
  const std::string path = dir.Join("stderr");
  {
    StderrToFile redirect(path);
    ScopedEnv env("JOURNAL_STREAM", StderrToFile::Name());
    WriteSome();
  }
  EXPECT_EQ(ReadAll(path),
            "<3>Failed to load config: broken\n"
            "<4>Warning: two\n"
            "<4>lines\n"
            "<5>noted\n"
            "<6>plain\n");
}

TEST(Log, OtherStreamsKeepTheTimeStampedFormat) {
  TempDir dir;
  const std::string path = dir.Join("stderr");
  const std::string other = dir.Write("other", "");
  struct stat st {};
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  // Another file's name, as when a service's standard error was redirected
  // after systemd set the variable; and no variable at all.
  for (const std::string& name :
       {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino), std::string()}) {
    {
      StderrToFile redirect(path);
      ScopedEnv env("JOURNAL_STREAM", name);
      WriteSome();
    }
    static const std::regex kLines(
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to load config: broken
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Warning: two
lines
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d noted
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d plain
)");
    EXPECT_TRUE(std::regex_match(ReadAll(path), kLines)) << ReadAll(path);
  }
}

TEST(Log, JournalStreamNames) {
  TempDir dir;
  const std::string path = dir.Write("f", "");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  fstat(fd, &st);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  EXPECT_TRUE(IsJournalStream(fd, dev + ":" + ino));
  for (const std::string& bad :
       std::vector<std::string>{"", ":", dev, dev + ":", ":" + ino, dev + ":" + ino + "x",
                                "-" + dev + ":" + ino, dev + ":" + ino + "0"})
    EXPECT_FALSE(IsJournalStream(fd, bad)) << bad;
  ::close(fd);
}

}  // namespace
}  // namespace rookvale::testing
