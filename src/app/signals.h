// SIGINT and SIGTERM handling. The signals are blocked in the main thread
// before any other thread starts, and one watcher thread receives them with
// sigwait. Until Arm() is called the watcher gives a signal its default
// effect (the process ends at once); once armed, the first signal is logged
// as "Received interrupt, shutting down..." (or terminated) and cancels the
// root context, and later ones are absorbed.
#pragma once

#include <atomic>
#include <memory>

#include "support/context.h"

namespace rookvale::app {

class SignalWatcher {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (so in every thread
  // started after) and starts the watcher. Call before any thread starts.
  explicit SignalWatcher(Context root);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // From now on a signal cancels the root context instead of ending the
  // process.
  void Arm() { state_->armed.store(true); }

 private:
  struct State {
    Context root;
    std::atomic<bool> armed{false};
  };
  // Shared with the watcher thread, which lives until the process exits.
  std::shared_ptr<State> state_;
};

}  // namespace rookvale::app
