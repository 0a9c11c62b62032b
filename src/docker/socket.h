// Where the Docker daemon listens unless the configuration says otherwise.
#pragma once

#include <string_view>

namespace rookvale::docker {

inline constexpr std::string_view kDefaultSocketPath = "/var/run/docker.sock";

}  // namespace rookvale::docker
