#include "support/context.h"

#include <condition_variable>
#include <mutex>

namespace rookvale {

struct Context::State {
  std::stop_source source;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;                   // guarded by mu
  std::optional<Clock::time_point> deadline;  // fixed at creation
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  std::shared_ptr<State> parent;

  void End(const Error& e) {
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
    }
    cv.notify_all();
    source.request_stop();
  }

  // Ends the context with the deadline error once its deadline has passed.
  void CheckDeadline() {
    if (deadline && Clock::now() >= *deadline) End(Error::DeadlineExceeded());
  }

  std::optional<Error> Err() {
    CheckDeadline();
    std::lock_guard lock(mu);
    return err;
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithCancel(const Context& parent) {
  auto st = std::make_shared<State>();
  st->deadline = parent.state_->deadline;
  st->parent = parent.state_;
  // Propagate the parent's end; a parent deadline is inherited above and is
  // noticed by the child's own checks.
  State* raw = st.get();
  st->parent_link.emplace(parent.state_->source.get_token(), [raw, p = parent.state_.get()] {
    std::optional<Error> e;
    {
      std::lock_guard lock(p->mu);
      e = p->err;
    }
    raw->End(e ? *e : Error::Canceled());
  });
  return Context(std::move(st));
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context child = WithCancel(parent);
  auto& d = child.state_->deadline;
  if (!d || deadline < *d) d = deadline;
  return child;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, DeadlineAfter(Clock::now(), timeout));
}

void Context::Cancel() const { state_->End(Error::Canceled()); }

bool Context::Done() const { return state_->Err().has_value(); }

std::optional<Error> Context::Err() const { return state_->Err(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Clock::duration timeout) const {
  return WaitUntil(DeadlineAfter(Clock::now(), timeout));
}

bool Context::WaitUntil(Clock::time_point t) const {
  State& st = *state_;
  if (st.deadline && *st.deadline < t) t = *st.deadline;
  // An instant already gone (the sender's "not before" mark, mostly) needs no
  // timed wait: its futex call costs a cold wake-up's worth of cache misses on
  // the cycle's hot path. Done still takes the lock, to report an end.
  if (t <= Clock::now()) return Done();
  {
    std::unique_lock lock(st.mu);
    st.cv.wait_until(lock, t, [&] { return st.err.has_value(); });
  }
  return Done();
}

std::unique_ptr<Context::Callback> Context::OnCancel(std::function<void()> fn) const {
  return std::make_unique<Callback>(state_->source.get_token(), std::move(fn));
}

std::stop_token Context::StopToken() const { return state_->source.get_token(); }

Context::Clock::time_point DeadlineAfter(Context::Clock::time_point from,
                                         Context::Clock::duration d) {
  using TimePoint = Context::Clock::time_point;
  Context::Clock::rep sum = 0;
  if (__builtin_add_overflow(from.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? TimePoint::max() : TimePoint::min();
  }
  return TimePoint(Context::Clock::duration(sum));
}

}  // namespace rookvale
