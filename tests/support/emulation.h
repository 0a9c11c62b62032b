// Whether the tests run under a user-mode emulator (qemu-user, for a cross
// build's tests). qemu hides itself well from the guest: /proc/self/exe,
// auxv and maps all show the guest program. So the test environment says
// it: the cross build's CTest sets ROOKVALE_TEST_EMULATOR to the emulator's
// name, and nothing else does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace rookvale::testing {

// The emulator's name, or "" when the tests run natively.
inline std::string Emulator() {
  const char* e = std::getenv("ROOKVALE_TEST_EMULATOR");
  return e ? e : "";
}

}  // namespace rookvale::testing

// Skips the rest of a test that only the emulator breaks, saying why.
#define ROOKVALE_SKIP_UNDER_EMULATION(why)                                               \
  do {                                                                                   \
    if (const std::string emulator = ::rookvale::testing::Emulator(); !emulator.empty()) \
      GTEST_SKIP() << "under " << emulator << ": " << (why);                             \
  } while (0)
