// Runs the built rookvale binary for end-to-end tests, with standard output
// and standard error captured in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace rookvale::testing {

struct Finished {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Drops the "YYYY/MM/DD HH:MM:SS " prefix of each log line.
inline std::string StripLogPrefix(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':' && line[19] == ' ')
      line = line.substr(20);
    out += line + "\n";
    pos = end + 1;
  }
  return out;
}

class RunningBinary {
 public:
  RunningBinary(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    std::string in_path = dir_.Write("stdin", stdin_text);
    out_path_ = dir_.Join("stdout");
    err_path_ = dir_.Join("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_s = {ROOKVALE_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Log positions go to a directory of this run's unless the test names
    // one: never into the machine's own state directory.
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
    if (getenv("STATE_DIRECTORY") == nullptr) env_s.push_back("STATE_DIRECTORY=" + dir_.path());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&pid_, ROOKVALE_BINARY, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  ~RunningBinary() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) { kill(pid_, sig); }
  std::string Stderr() const { return ReadAll(err_path_); }

  // Polls the log until it holds text (or the timeout passes).
  bool WaitForLog(const std::string& text,
                  std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Finished Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return Collect(status);
  }

  // Waits at most timeout for the process to end; nothing while it still
  // runs (the destructor then kills it).
  std::optional<Finished> WaitFor(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return Collect(status);
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  Finished Collect(int status) {
    pid_ = -1;
    Finished f;
    if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
    f.out = ReadAll(out_path_);
    f.err = ReadAll(err_path_);
    return f;
  }

  TempDir dir_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
};

inline Finished RunBinary(const std::vector<std::string>& args,
                          const std::string& stdin_text = "") {
  RunningBinary b(args, stdin_text);
  return b.Wait();
}

}  // namespace rookvale::testing
