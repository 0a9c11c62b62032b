#include "support/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rookvale {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenNotParents) {
  Context root = Context::WithCancel(Context());
  Context child = Context::WithCancel(root);
  Context sibling = Context::WithCancel(Context());
  Context grandchild = Context::WithTimeout(child, 1h);
  EXPECT_FALSE(grandchild.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err()->IsCanceled());
  EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
}

TEST(Context, DeadlineExpires) {
  Context ctx = Context::WithTimeout(Context(), 20ms);
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(1h));  // wakes at the deadline, not after an hour
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err()->IsDeadlineExceeded());
  EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
  // A child inherits the earlier deadline and the parent's reason.
  Context child = Context::WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err()->IsDeadlineExceeded());
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
}

TEST(Context, WaitTimesOutWhileRunning) {
  Context ctx = Context::WithCancel(Context());
  EXPECT_FALSE(ctx.WaitFor(10ms));
  EXPECT_FALSE(ctx.WaitUntil(Context::Clock::time_point::min()));
  EXPECT_FALSE(ctx.WaitFor(-1s));
  EXPECT_FALSE(ctx.Err());
}

TEST(Context, WaitForAGoneInstantStillReportsTheEnd) {
  Context expired = Context::WithTimeout(Context(), -1s);
  EXPECT_TRUE(expired.WaitUntil(Context::Clock::time_point::min()));
  EXPECT_TRUE(expired.Err()->IsDeadlineExceeded());
  Context cancelled = Context::WithCancel(Context());
  cancelled.Cancel();
  EXPECT_TRUE(cancelled.WaitFor(0s));
  EXPECT_TRUE(cancelled.Err()->IsCanceled());
}

TEST(Context, CancelFromAnotherThreadWakesWaitAndCallbacks) {
  Context root = Context::WithCancel(Context());
  Context child = Context::WithCancel(root);
  std::atomic<int> calls{0};
  auto cb = child.OnCancel([&] { ++calls; });
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    root.Cancel();
    root.Cancel();  // only the first end counts
  });
  EXPECT_TRUE(child.WaitFor(1h));
  t.join();
  EXPECT_EQ(calls.load(), 1);
  // Registering after the end runs the callback at once.
  auto late = child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Error, WrapChainsAndKeepsRootKind) {
  Error e = Wrap(Wrap(Error::Canceled(), "sending metrics"), "after 3 retries");
  EXPECT_EQ(e.Message(), "after 3 retries: sending metrics: context canceled");
  EXPECT_TRUE(e.IsCanceled());
  EXPECT_FALSE(e.IsDeadlineExceeded());
  EXPECT_EQ(e.Text(), "after 3 retries");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "sending metrics: context canceled");
  EXPECT_EQ(fmt::format("{}", Wrapf(Error::FromErrno(ENOENT), "open {}", "/x")),
            "open /x: no such file or directory");
  EXPECT_EQ(Wrap(Error::FromErrno(ENOENT), "a").Errno(), ENOENT);
  EXPECT_FALSE(Error("plain").IsCanceled());
}

// A service timeout of 2562047h is within a duration's range, but now plus
// it is not: the deadline must saturate, not wrap into the past.
TEST(Context, DeadlinesFromHugeDurationsSaturate) {
  using TimePoint = Context::Clock::time_point;
  // Fixed points, not the clock's current value: whether now + 2562047h
  // overflows depends on how long the machine has been up.
  const TimePoint start = TimePoint() + 1h;
  EXPECT_EQ(DeadlineAfter(start, Context::Clock::duration::max()), TimePoint::max());
  EXPECT_EQ(DeadlineAfter(start, 2562047h), TimePoint::max());
  EXPECT_EQ(DeadlineAfter(TimePoint::min() + 1h, -2562047h), TimePoint::min());
  EXPECT_EQ(DeadlineAfter(start, 1s), start + 1s);

  // The same edge measured from the clock's own reading, whatever it is.
  const TimePoint now = Context::Clock::now();
  const auto room = TimePoint::max() - now;
  EXPECT_EQ(DeadlineAfter(now, room), TimePoint::max());
  EXPECT_EQ(DeadlineAfter(now, room + 1ns), TimePoint::max());
  EXPECT_EQ(DeadlineAfter(now, room - 1ns), TimePoint::max() - 1ns);

  Context ctx = Context::WithTimeout(Context::WithCancel(Context()), 2562047h);
  EXPECT_FALSE(ctx.Done());
  EXPECT_GT(*ctx.Deadline(), now + 24h);
  Context canceled = Context::WithCancel(Context());
  canceled.Cancel();
  EXPECT_TRUE(canceled.WaitFor(2562047h));
}

}  // namespace
}  // namespace rookvale
