// The checked-in fixtures under tests/fixtures, and the one way an output is
// compared with its golden file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace rookvale::testing {

// The path of a fixture, given relative to tests/fixtures.
inline std::string FixturePath(std::string_view rel) {
  return std::string(ROOKVALE_FIXTURES) + "/" + std::string(rel);
}

// Expects got, plus the file's final line feed, to be tests/fixtures/golden/
// <name>. With ROOKVALE_UPDATE_GOLDEN set in the environment the golden file
// is rewritten from got first, for a change of output that is meant.
inline void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = FixturePath("golden/" + name);
  if (std::getenv("ROOKVALE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got << "\n";
  }
  EXPECT_EQ(got + "\n", ReadAll(path)) << "golden file " << name;
}

}  // namespace rookvale::testing
