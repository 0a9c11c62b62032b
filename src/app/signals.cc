#include "app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "support/log.h"

namespace rookvale::app {
namespace {

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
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

}  // namespace

SignalWatcher::SignalWatcher(Context root) : state_(std::make_shared<State>()) {
  state_->root = std::move(root);
  sigset_t set = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Detached: it waits in sigwait until the process ends and touches only
  // the shared state it holds.
  std::thread([state = state_] {
    sigset_t set = HandledSignals();
    bool received = false;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (!state->armed.load()) DefaultEffect(sig);
      if (sig == SIGHUP) {
        state->reload.store(true);
        std::lock_guard lock(state->mu);
        state->wake.Cancel();
        continue;
      }
      if (received) continue;  // later signals are absorbed
      received = true;
      Logf("Received {}, shutting down...", sig == SIGINT ? "interrupt" : "terminated");
      state->root.Cancel();
    }
  }).detach();
}

Context SignalWatcher::ReloadWake(const Context& parent) {
  Context wake = Context::WithCancel(parent);
  std::lock_guard lock(state_->mu);
  state_->wake = wake;
  if (state_->reload.load()) wake.Cancel();
  return wake;
}

}  // namespace rookvale::app
