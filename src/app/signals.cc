#include "app/signals.h"

#include <pthread.h>
#include <signal.h>

#include "support/log.h"

namespace rookvale::app {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process the way the signal would have without our handling.
[[noreturn]] void DefaultEffect(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached
}

// SIGUSR2 to ourselves only wakes the watcher for shutdown; it is blocked
// together with the stop signals so it never reaches a default handler.
constexpr int kWake = SIGUSR2;

}  // namespace

SignalWatcher::SignalWatcher(Context root) : root_(std::move(root)) {
  sigset_t set = StopSignals();
  sigaddset(&set, kWake);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher() {
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), kWake);
  thread_.join();
}

void SignalWatcher::Run() {
  sigset_t set = StopSignals();
  sigaddset(&set, kWake);
  bool received = false;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == kWake) {
      if (stopping_.load()) return;
      continue;
    }
    if (!armed_.load()) DefaultEffect(sig);
    if (received) continue;  // later signals are absorbed
    received = true;
    Logf("Received {}, shutting down...", sig == SIGINT ? "interrupt" : "terminated");
    root_.Cancel();
  }
}

}  // namespace rookvale::app
