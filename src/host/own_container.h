// Which container, if any, the agent itself runs in: its log lines then
// come back to it through the container's log (the Engine API, or the
// journal with Docker's journald driver), and its own routine lines must
// not be shipped, or each shipment would log another.
#pragma once

#include <string>
#include <string_view>

#include "host/paths.h"

namespace rookvale::host {

// The 64-hex-digit ID of the container whose files are bind-mounted into
// this mount table: Docker mounts the container's hostname, hosts and
// resolv.conf from ".../containers/<id>/", Podman from
// ".../overlay-containers/<id>/userdata/". "" when no mount names one (not
// in a container). The mount's root (the fourth field) is searched, so
// this holds whatever file system the daemon's data lives on.
std::string ParseOwnContainerId(std::string_view mountinfo);

// The same for the agent's own mount table (HostPaths::self_mountinfo,
// never re-rooted); "" when it cannot be read.
std::string ReadOwnContainerId(const HostPaths& paths);

}  // namespace rookvale::host
