#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text.h"

extern char** environ;

namespace rookvale::spawn_internal {
namespace {

std::string SignalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGSEGV:
      return "segmentation fault";
    case SIGABRT:
      return "aborted";
    case SIGPIPE:
      return "broken pipe";
    case SIGHUP:
      return "hangup";
    case SIGQUIT:
      return "quit";
  }
  const char* text = ::strsignal(sig);
  if (text == nullptr || std::strncmp(text, "Unknown signal", 14) == 0) {
    return "signal " + std::to_string(sig);
  }
  return ToLower(text);
}

// The posix_spawn attribute objects need a destroy call on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }

  // Returns 0 or an errno value.
  int Prepare(int out_fd, bool join_stderr) {
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    actions_ready = true;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    attr_ready = true;

    if ((rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) != 0) {
      return rc;
    }
    if ((rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1)) != 0) return rc;
    rc = join_stderr ? posix_spawn_file_actions_adddup2(&actions, out_fd, 2)
                     : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return rc;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Libraries in the agent may open descriptors without O_CLOEXEC; a tool
    // must not inherit (and hold open) sockets or pipes it knows nothing of.
    if ((rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) != 0) return rc;
#endif

    // The agent blocks SIGINT and SIGTERM in every thread to take them in
    // one watcher thread; the mask and ignored dispositions survive exec, so
    // both are reset for the child. Its own group lets one kill reach the
    // tool's children too.
    // Every bit rather than sigfillset(), which leaves out the two signals
    // glibc keeps for itself: its spawn helper would set those to ignored,
    // exec preserves that, and a tool not built on glibc would keep them so.
    sigset_t all, none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    if ((rc = posix_spawnattr_setsigdefault(&attr, &all)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigmask(&attr, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setpgroup(&attr, 0)) != 0) return rc;
    return posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
};

}  // namespace

int SpawnChild(const Command& cmd, int out_fd, pid_t* pid) {
  SpawnSetup setup;
  if (int rc = setup.Prepare(out_fd, cmd.join_stderr); rc != 0) return rc;
  std::vector<char*> argv;
  argv.reserve(cmd.args.size() + 2);
  // posix_spawn takes char* const[] for historical reasons; it never writes.
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return ::posix_spawn(pid, cmd.path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
}

Status ExitStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return Ok();
    return Errorf("exit status {}", code);
  }
  if (WIFSIGNALED(status)) return Errorf("signal: {}", SignalName(WTERMSIG(status)));
  return Errorf("unexpected wait status {:#x}", status);
}

}  // namespace rookvale::spawn_internal
