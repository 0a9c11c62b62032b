#include "host/affinity.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace rookvale::host {
namespace {

TEST(AffinityCpuCount, CountsTheCallingThreadsSet) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(AffinityCpuCount(), static_cast<unsigned>(CPU_COUNT(&set)));

  // A thread pinned to one CPU counts one, whatever the host has.
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  std::optional<unsigned> pinned;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = AffinityCpuCount();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace rookvale::host
