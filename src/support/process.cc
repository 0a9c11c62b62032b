#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/spawn.h"
#include "support/unique_fd.h"

namespace rookvale {

namespace {

using Clock = Context::Clock;

constexpr std::size_t kReadChunk = 64 * 1024;
// Once the child has exited its group is killed, so the pipe reaches its end
// within moments. Only a writer that left the group (setsid) can hold it
// longer, and such a stray must not keep the agent waiting.
constexpr std::chrono::milliseconds kDrainAfterExit = std::chrono::seconds(1);
// How often the child's exit is checked when no pidfd is available.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);

std::atomic<bool> pidfd_enabled{true};
std::atomic<std::chrono::milliseconds::rep> drain_after_exit_ms{kDrainAfterExit.count()};

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) {
  if (!pidfd_enabled.load()) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PollTimeoutMs(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void KeepEarlier(std::optional<Clock::time_point>& until, Clock::time_point t) {
  if (!until || t < *until) until = t;
}

}  // namespace

namespace process_internal {
void SetPidfdEnabled(bool enabled) { pidfd_enabled.store(enabled); }
void SetDrainAfterExit(std::chrono::milliseconds d) { drain_after_exit_ms.store(d.count()); }
}  // namespace process_internal

struct Process::Impl {
  Context ctx;
  pid_t pid = -1;
  UniqueFd out;    // read end of the child's stdout, non-blocking
  UniqueFd wake;   // eventfd written on cancellation
  UniqueFd pidfd;  // readable once the child exits; invalid when unavailable
  // Declared after the descriptors so it is destroyed first: the callback
  // writes to wake and must be gone before wake closes.
  std::unique_ptr<Context::Callback> on_cancel;

  std::string buf;
  std::size_t head = 0;     // start of the unread part of buf
  std::size_t scanned = 0;  // buf[head, scanned) holds no line feed
  bool eof = false;
  bool exited = false;  // the child is a zombie (or reaped)
  bool reaped = false;
  std::optional<Clock::time_point> drain_until;
  std::optional<Error> read_err;
  std::optional<Status> wait_status;
  std::optional<int> exit_status;

  ~Impl() {
    if (!reaped) {
      KillGroup();
      (void)Reap();
    }
  }

  // Only valid while the child is not reaped: until then its pid, which is
  // also the group id, cannot belong to anybody else.
  void KillGroup() {
    if (reaped || pid <= 0) return;
    ::kill(-pid, SIGKILL);
    // In case the child moved itself to another group.
    ::kill(pid, SIGKILL);
  }

  bool ExitedWithoutReaping() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      // Nothing to wait for (someone else reaped it): treat as ended.
      return errno != EINTR;
    }
    return info.si_pid != 0;
  }

  void OnExit() {
    exited = true;
    // Whatever the child left running in its group (a background job that
    // inherited the pipe) would keep the reader waiting; the run is over.
    KillGroup();
    drain_until = Clock::now() + std::chrono::milliseconds(drain_after_exit_ms.load());
  }

  // Waits once for output (when want_output), the child's exit or the
  // context's end, and takes in whatever came.
  Status Step(bool want_output) {
    if (std::optional<Error> err = ctx.Err()) {
      KillGroup();
      return *err;
    }
    want_output = want_output && !eof;
    bool watch_exit = !exited;
    pollfd fds[3];
    nfds_t n = 0;
    int out_i = -1, pid_i = -1;
    if (want_output) {
      fds[n] = {out.get(), POLLIN, 0};
      out_i = static_cast<int>(n++);
    }
    fds[n++] = {wake.get(), POLLIN, 0};
    if (watch_exit && pidfd.valid()) {
      fds[n] = {pidfd.get(), POLLIN, 0};
      pid_i = static_cast<int>(n++);
    }

    std::optional<Clock::time_point> until = ctx.Deadline();
    if (watch_exit && !pidfd.valid()) KeepEarlier(until, Clock::now() + kExitPollInterval);
    if (want_output && drain_until) KeepEarlier(until, *drain_until);

    int ready = ::poll(fds, n, PollTimeoutMs(until));
    if (ready < 0) {
      if (errno == EINTR) return Ok();
      return Wrap(Error::FromErrno(errno), "poll");
    }
    if (watch_exit) {
      bool gone = pid_i >= 0 ? fds[pid_i].revents != 0 : ExitedWithoutReaping();
      if (gone) OnExit();
    }
    if (out_i >= 0 && fds[out_i].revents != 0) {
      std::size_t old = buf.size();
      buf.resize(old + kReadChunk);
      ssize_t got = ::read(out.get(), buf.data() + old, kReadChunk);
      int read_errno = errno;
      buf.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got == 0) {
        eof = true;
      } else if (got < 0 && read_errno != EAGAIN && read_errno != EINTR) {
        return Wrap(Error::FromErrno(read_errno), "reading output");
      }
    }
    if (want_output && !eof && drain_until && Clock::now() >= *drain_until) eof = true;
    return Ok();
  }

  // Reads until at least one more byte arrived or the output ended.
  Status Fill() {
    if (!out.valid()) return Errorf("reading output: process already waited");
    std::size_t before = buf.size();
    while (!eof && buf.size() == before) {
      Status s = Step(true);
      if (!s) return s;
    }
    return Ok();
  }

  void Compact() {
    if (head == 0) return;
    buf.erase(0, head);
    scanned -= head;
    head = 0;
  }

  // Kills what is left of the group, reaps the child and releases every
  // descriptor.
  Status Reap() {
    KillGroup();
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    int wait_errno = errno;
    reaped = true;
    exited = true;
    on_cancel.reset();
    out.Reset();
    wake.Reset();
    pidfd.Reset();
    if (r < 0) return Wrap(Error::FromErrno(wait_errno), "wait");
    if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
    return spawn_internal::ExitStatus(status);
  }
};

Result<std::unique_ptr<Process>> Process::Start(const Context& ctx, const Command& cmd) {
  StartStep ignored;
  return Start(ctx, cmd, ignored);
}

Result<std::unique_ptr<Process>> Process::Start(const Context& ctx, const Command& cmd,
                                                StartStep& failed_step) {
  failed_step = StartStep::kSpawn;
  if (std::optional<Error> err = ctx.Err()) return *err;
  failed_step = StartStep::kPipe;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Wrap(Error::FromErrno(errno), "pipe");
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Only the parent's end: the child's must stay blocking for its writes.
  int fl = ::fcntl(read_end.get(), F_GETFL);
  if (fl < 0 || ::fcntl(read_end.get(), F_SETFL, fl | O_NONBLOCK) != 0) {
    return Wrap(Error::FromErrno(errno), "pipe");
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Wrap(Error::FromErrno(errno), "eventfd");
  failed_step = StartStep::kSpawn;

  pid_t pid = -1;
  if (int rc = spawn_internal::SpawnChild(cmd, write_end.get(), &pid); rc != 0) {
    return Wrapf(Error::FromErrno(rc), "fork/exec {}", cmd.path);
  }
  // The reader sees the end of output only once no writer is left open.
  write_end.Reset();

  auto impl = std::make_unique<Impl>();
  impl->ctx = ctx;
  impl->pid = pid;
  impl->out = std::move(read_end);
  impl->wake = std::move(wake);
  impl->pidfd = UniqueFd(PidfdOpen(pid));
  int wake_fd = impl->wake.get();
  impl->on_cancel = ctx.OnCancel([wake_fd] {
    std::uint64_t one = 1;
    // A full counter is still readable, so a failed write loses nothing.
    [[maybe_unused]] ssize_t w = ::write(wake_fd, &one, sizeof one);
  });

  std::unique_ptr<Process> p(new Process());
  p->impl_ = std::move(impl);
  return p;
}

Process::~Process() = default;

Result<std::optional<std::string>> Process::ReadLine(std::size_t max_line) {
  Impl& m = *impl_;
  if (m.read_err) return *m.read_err;
  auto stop = [&m](Error e) -> Result<std::optional<std::string>> {
    m.read_err = e;
    return e;
  };
  for (;;) {
    std::size_t nl = m.buf.find('\n', m.scanned);
    if (nl != std::string::npos) {
      if (nl - m.head > max_line) return stop(Errorf("token too long"));
      std::string line = m.buf.substr(m.head, nl - m.head);
      m.head = m.scanned = nl + 1;
      return std::optional<std::string>(std::move(line));
    }
    m.scanned = m.buf.size();
    if (m.buf.size() - m.head > max_line) return stop(Errorf("token too long"));
    if (m.eof) {
      if (m.head == m.buf.size()) return std::optional<std::string>();
      std::string line = m.buf.substr(m.head);
      m.head = m.scanned = m.buf.size();
      return std::optional<std::string>(std::move(line));
    }
    m.Compact();
    if (Status s = m.Fill(); !s) return stop(s.error());
  }
}

Status Process::Wait() {
  Impl& m = *impl_;
  if (m.wait_status) return *m.wait_status;
  if (!m.eof) {
    // A child blocked on a full pipe would never exit by itself.
    m.KillGroup();
  } else {
    while (!m.exited) {
      if (Status s = m.Step(false); !s) {
        m.KillGroup();
        break;
      }
    }
  }
  m.wait_status = m.Reap();
  return *m.wait_status;
}

std::optional<int> Process::ExitCode() const { return impl_->exit_status; }

RunOutput RunCommand(const Context& ctx, const Command& cmd) {
  RunOutput res;
  StartStep step = StartStep::kSpawn;
  Result<std::unique_ptr<Process>> started = Process::Start(ctx, cmd, step);
  if (!started) {
    res.error = started.error();
    res.failed_start = step;
    return res;
  }
  Process& p = **started;
  Status read = Ok();
  while (!p.impl_->eof && read) read = p.impl_->Fill();
  res.out = std::move(p.impl_->buf);
  Status waited = p.Wait();
  res.exit_status = p.ExitCode();
  if (!waited) {
    res.error = waited.error();
  } else if (!read) {
    // The child ended cleanly, but the output may be cut short.
    res.error = read.error();
  }
  return res;
}

}  // namespace rookvale
