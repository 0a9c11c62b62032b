// Fake nvidia-smi, smartctl and zpool for the hardware collector tests: the
// script under fixtures/hw/bin goes first on PATH (real subprocesses), reads
// its answers from a case directory and records every argument list.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/temp_dir.h"

namespace rookvale::testing {

// The run limit for tests with a hanging tool: long enough for a fake run
// that answers on a busy machine, short enough to keep the hang cases quick.
inline constexpr std::chrono::milliseconds kShortRunLimit{1500};

inline std::string HwFixture(const std::string& rel) {
  return std::string(ROOKVALE_FIXTURES) + "/hw/" + rel;
}

// One line of a <tool>.cases file: the exact argument list, the output file
// (relative to the case directory; "-" for none, "HANG" to sleep until
// killed) and the exit status.
struct FakeCase {
  std::string args;
  std::string output;
  int status = 0;
};

// Sets the environment for one test and restores PATH afterwards.
class FakeTools {
 public:
  // cases_dir holds the <tool>.cases files and the output files.
  explicit FakeTools(const std::string& cases_dir) {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (HwFixture("bin") + ":" + saved_path_).c_str(), 1);
    setenv("ROOKVALE_FAKE_CASES", cases_dir.c_str(), 1);
    setenv("ROOKVALE_FAKE_LOG", log_dir_.Join("calls.log").c_str(), 1);
  }
  ~FakeTools() {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("ROOKVALE_FAKE_CASES");
    unsetenv("ROOKVALE_FAKE_LOG");
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Every run so far as "<tool> <args>", in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(log_dir_.Join("calls.log")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string saved_path_;
  TempDir log_dir_;
};

// Writes <tool>.cases (and nothing else) into dir.
inline void WriteCases(const TempDir& dir, const std::string& tool,
                       const std::vector<FakeCase>& cases) {
  std::string text;
  for (const FakeCase& c : cases) {
    text += c.args + "\t" + c.output + "\t" + std::to_string(c.status) + "\n";
  }
  dir.Write(tool + ".cases", text);
}

// PATH without any of the tools, for as long as the object lives.
class EmptyPath {
 public:
  EmptyPath() {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~EmptyPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
  TempDir dir_;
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
