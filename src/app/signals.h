// SIGINT, SIGTERM and SIGHUP handling. The signals are blocked in the main
// thread before any other thread starts, and one watcher thread receives
// them with sigwait. Until Arm() is called the watcher gives a signal its
// default effect (the process ends at once); once armed, the first SIGINT
// or SIGTERM is logged as "Received interrupt, shutting down..." (or
// terminated) and cancels the root context, and later ones are absorbed.
// An armed SIGHUP asks for the configuration to be read again: the run loop
// takes the request between cycles, waking from its wait for it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "support/context.h"

namespace rookvale::app {

class SignalWatcher {
 public:
  // Blocks the three signals in the calling thread (so in every thread
  // started after) and starts the watcher. Call before any thread starts.
  explicit SignalWatcher(Context root);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // From now on a signal cancels the root context (or asks for a reload)
  // instead of ending the process.
  void Arm() { state_->armed.store(true); }

  // A child of parent that a SIGHUP ends, for the wait between cycles; it
  // ends at once when a reload is already asked for.
  Context ReloadWake(const Context& parent);

  // Whether a reload was asked for since the last call.
  bool TakeReload() { return state_->reload.exchange(false); }

 private:
  struct State {
    Context root;
    std::atomic<bool> armed{false};
    std::atomic<bool> reload{false};
    std::mutex mu;
    Context wake;  // the current ReloadWake context, under mu
  };
  // Shared with the watcher thread, which lives until the process exits.
  std::shared_ptr<State> state_;
};

}  // namespace rookvale::app
