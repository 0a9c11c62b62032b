// URL checks done before a request is built, so that an endpoint that is no
// URL at all fails at once instead of being retried.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale {

// Accepts an absolute URL with a scheme and a host. Error: parse "URL": why.
Status ValidateUrl(std::string_view url);

}  // namespace rookvale
