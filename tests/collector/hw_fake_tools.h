// Fake nvidia-smi, smartctl and zpool for the collector tests: the script
// under fixtures/hw/bin goes first on PATH (real subprocesses), reads its answers
// from a case directory and records every argument list.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rookvale::testing {

// The run limit for tests with a hanging tool: long enough for a fake run
// that answers on a busy machine, short enough to keep the hang cases quick.
inline constexpr std::chrono::milliseconds kShortRunLimit{1500};

inline std::string HwFixture(const std::string& rel) { return FixturePath("hw/" + rel); }

// One line of a <tool>.cases file: a shell pattern for the whole argument
// list, the output file (relative to the case directory; "-" for none,
// "HANG" to sleep until killed), the exit status, what follows the output
// ("HANG", "FLOOD" to repeat the output without end, "-" for nothing) and a
// file for standard error ("-" for none).
struct FakeCase {
  std::string args;
  std::string output;
  int status = 0;
  std::string then = "-";
  std::string err = "-";
};

// Sets the environment for one test and restores it afterwards.
class FakeTools {
 public:
  // cases_dir holds the <tool>.cases files and the output files; bin_dir
  // the tools' links.
  explicit FakeTools(const std::string& cases_dir, const std::string& bin_dir = HwFixture("bin"))
      : path_("PATH", bin_dir + ":" + SavedPath()),
        cases_("ROOKVALE_FAKE_CASES", cases_dir),
        log_("ROOKVALE_FAKE_LOG", log_dir_.Join("calls.log")) {}
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Every run so far as "<tool> <args>", in order; only those of tool when
  // one is named.
  std::vector<std::string> Calls(const std::string& tool = "") const {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(log_dir_.Join("calls.log")));
    for (std::string line; std::getline(in, line);) {
      if (tool.empty() || line.starts_with(tool + " ")) out.push_back(line);
    }
    return out;
  }
  void ClearCalls() const { log_dir_.Write("calls.log", ""); }

 private:
  static std::string SavedPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
  }

  TempDir log_dir_;
  ScopedEnv path_;
  ScopedEnv cases_;
  ScopedEnv log_;
};

// Writes <tool>.cases (and nothing else) into dir.
inline void WriteCases(const TempDir& dir, const std::string& tool,
                       const std::vector<FakeCase>& cases) {
  std::string text;
  for (const FakeCase& c : cases) {
    text += c.args + "\t" + c.output + "\t" + std::to_string(c.status) + "\t" + c.then + "\t" +
            c.err + "\n";
  }
  dir.Write(tool + ".cases", text);
}

// PATH without any of the tools, for as long as the object lives.
class EmptyPath {
 public:
  EmptyPath() : path_("PATH", dir_.path()) {}

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// Captures the process-wide log for one test.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { SetLogOutput(file_); }
  ~LogCapture() {
    SetLogOutput(nullptr);
    std::fclose(file_);
  }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace rookvale::testing
