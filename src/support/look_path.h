// Finding a program on PATH, as a shell would.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale {

// Finds an executable regular file on PATH (a name with a slash is checked
// as given). Error: exec: "name": executable file not found in $PATH.
Result<std::string> LookPath(std::string_view name);

}  // namespace rookvale
