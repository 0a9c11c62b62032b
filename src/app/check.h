// The two ways to look at a host by hand before the service runs: -once
// prints one payload without sending it, and -check sends one to the server
// and shows its answer. Both tell, on standard error, how each collector did
// and how long it took, so a missing tool or an unreachable daemon shows
// without reading the JSON.
#pragma once

#include <cstdio>
#include <vector>

#include "app/cycle.h"
#include "config/config.h"
#include "host/paths.h"

namespace rookvale::app {

// One line per collector: "  system     ok (12 ms)", "  smart      smartctl
// not installed (3 ms)", "  docker     error: <text> (5 ms)", "  docker
// not available (0 ms)" (what it reads is not there). A collector whose record
// carries its own "error" (a tool missing, no disk list) shows that text.
void PrintSummary(std::FILE* out, const std::vector<CollectorOutcome>& outcomes,
                  const transport::Payload& payload);

// -once: the payload on standard output, the summary on standard error.
// Exit status 1 when a collector failed.
int RunOnce(const config::Config& cfg, const host::HostPaths& host_paths);

// -check: collects once, sends the payload once without retries and prints
// the server's answer. Exit status 0 only when the server answered 2xx.
int RunCheck(const config::Config& cfg, const host::HostPaths& host_paths,
             transport::Sender& sender);

}  // namespace rookvale::app
