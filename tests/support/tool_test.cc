/*
 * Runs small shell scripts through Tool and checks how each outcome is classified: success, a
 * non-zero exit, the time limit, death by a signal, and a name that is not on PATH. ToolTest puts
 * its temporary directory first on PATH, so that Tool::Find picks up the scripts written there.
 * Run returns the output in one piece, while Lines hands it out through Next until Finish tells
 * how the tool ended.
 */
#include "support/tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rookvale {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// A tool on PATH that runs the given shell text.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() : path_("PATH", dir_.path() + ":/usr/bin:/bin") {}
  void Script(const std::string& name, const std::string& body) {
    dir_.Write(name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(dir_.Join(name), std::filesystem::perms::owner_all);
  }

  // Must stay before path_, whose initialiser reads dir_.path(). Members are destroyed in reverse,
  // so PATH is restored before the directory goes.
  TempDir dir_;
  ScopedEnv path_;
};

TEST_F(ToolTest, RunFailuresHaveKinds) {
  Script("ok", "echo out");
  Script("fails", "echo partial; exit 3");
  Script("hangs", "exec sleep 300");
  Script("crashes", "kill -SEGV $$");
  struct Case {
    std::string name;
    std::optional<ToolFailure> kind;
    std::string text;  // the error's text as users see it
    std::string out;
    std::optional<int> exit_status;
  } cases[] = {
      {"ok", std::nullopt, "", "out\n", 0},
      {"fails", ToolFailure::kExit, "exit status 3", "partial\n", 3},
      {"hangs", ToolFailure::kTimedOut, "signal: killed", "", std::nullopt},
      {"crashes", ToolFailure::kEnded, "signal: segmentation fault", "", std::nullopt},
      {"absent", ToolFailure::kNotInstalled, "exec: \"absent\": executable file not found in $PATH",
       "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Tool tool = Tool::Find(c.name, 300ms);
    EXPECT_EQ(tool.installed(), c.kind != ToolFailure::kNotInstalled) << c.name;
    ToolOutput run = tool.Run(Context(), {});
    // Stops the test on a mismatch, since the checks below read run.failure whenever a kind is
    // expected.
    ASSERT_EQ(run.failure.has_value(), c.kind.has_value()) << c.name;
    if (c.kind) {
      EXPECT_EQ(run.failure->kind, *c.kind) << c.name;
      EXPECT_EQ(run.failure->error.Message(), c.text) << c.name;
    }
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
  }
}

TEST_F(ToolTest, LinesAreCappedAndBlankOnesPassedOver) {
  Script("lines", "printf 'one\\r\\n\\n\\ntwo\\n123456\\nnever\\n'; exec sleep 300");
  const Tool tool = Tool::Find("lines", 60s);
  // With a cap of 5 the six characters of "123456" end the reading, so "never" is not returned.
  ToolLines lines = tool.Lines(Context(), {}, 5);
  ASSERT_FALSE(lines.start_failure());
  std::vector<std::string> got;
  while (std::optional<std::string> l = lines.Next()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  // Stopped early: the still running tool is killed, not waited for.
  std::optional<ToolError> end = lines.Finish();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, ToolFailure::kEnded);
  EXPECT_EQ(end->error.Message(), "signal: killed");
}

TEST_F(ToolTest, LinesOfAHungToolEndAtTheLimit) {
  Script("hangs", "echo first; exec sleep 300");
  ToolLines lines = Tool::Find("hangs", 300ms).Lines(Context(), {}, 100);
  EXPECT_EQ(lines.Next(), "first");
  // This says only that no more lines come; the reason is left to Finish.
  EXPECT_EQ(lines.Next(), std::nullopt);
  std::optional<ToolError> end = lines.Finish();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, ToolFailure::kTimedOut);
}

TEST_F(ToolTest, LinesOfAMissingTool) {
  ToolLines lines = Tool::Find("absent", 1s).Lines(Context(), {}, 100);
  ASSERT_TRUE(lines.start_failure());
  EXPECT_EQ(lines.start_failure()->kind, ToolFailure::kNotInstalled);
  // After a failed start Next has no lines and Finish repeats the failure, so a caller's usual
  // loop still works.
  EXPECT_EQ(lines.Next(), std::nullopt);
  EXPECT_EQ(lines.Finish()->kind, ToolFailure::kNotInstalled);
}

TEST_F(ToolTest, NoLimitIsNoDeadline) {
  Script("ok", "echo out");
  // Added to the present time the largest duration would overflow, so it has to mean no deadline.
  EXPECT_FALSE(Tool::Find("ok", Tool::Duration::max()).Run(Context(), {}).failure);
}

}  // namespace
}  // namespace rookvale
