// Context: cancellation and deadlines for everything that may block.
//
// A Context is a cheap, copyable handle to shared state. It ends once, either
// by Cancel() ("context canceled") or when its deadline passes ("context
// deadline exceeded"); a derived context ends when its parent does, with the
// parent's error. Deadlines are checked lazily: every query and wait of this
// class honours them, and code that blocks elsewhere (poll, curl) bounds its
// waits by Deadline(). Cancel(), Done(), Err() and waits are safe from any
// thread; the signal watcher cancels the root context from its own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "support/clock.h"
#include "support/error.h"

namespace rookvale {

class Context {
 public:
  using Clock = MonoClock;

  // A context that never ends unless cancelled.
  Context();

  // A child that ends when the parent does or when Cancel() is called on it.
  static Context WithCancel(const Context& parent);
  // A child that also ends at the given instant (or the parent's deadline,
  // whichever is earlier).
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context (and its children) with "context canceled". Only the
  // first end counts.
  void Cancel() const;

  bool Done() const;
  // Why the context ended, or nothing while it runs.
  std::optional<Error> Err() const;
  // The instant it will end by itself, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context ends or the time passes, whichever comes first;
  // wakes at once on cancellation. Returns true when the context ended.
  bool WaitFor(Clock::duration timeout) const;
  bool WaitUntil(Clock::time_point t) const;

  // Runs fn once when the context is cancelled (at once, in this thread, if it
  // already ended). The registration lasts as long as the returned handle;
  // fn runs on whichever thread cancels, so it must be quick and thread-safe.
  // A deadline passing does not run fn by itself: code that waits on an fn
  // must also bound its wait by Deadline().
  class Callback;
  [[nodiscard]] std::unique_ptr<Callback> OnCancel(std::function<void()> fn) const;

  // The underlying stop token, for std::jthread and condition_variable_any.
  std::stop_token StopToken() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Context::Callback {
 public:
  Callback(std::stop_token token, std::function<void()> fn)
      : cb_(std::move(token), std::move(fn)) {}

 private:
  std::stop_callback<std::function<void()>> cb_;
};

// The instant d after from, or the clock's last (first) instant when that lies
// beyond its range: a deadline computed from a configured duration saturates
// instead of wrapping into the past.
Context::Clock::time_point DeadlineAfter(Context::Clock::time_point from,
                                         Context::Clock::duration d);

}  // namespace rookvale
