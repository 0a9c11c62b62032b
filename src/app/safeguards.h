// What the agent does to its own process at start, for a service that runs
// for months holding a secret: enough descriptors for every check it makes,
// no core dump or debugger view of the token, and a word when the file that
// holds the token is open to other users.
#pragma once

#include <optional>
#include <string>

namespace rookvale::app {

// Raises the soft descriptor limit to the hard one, as long-running agents
// do: the kernel's default soft limit of 1024 (or a service manager's lower
// one) is not meant for a process that keeps a descriptor per process it
// watches. Returns a line to log when the limit could not be raised.
std::optional<std::string> RaiseDescriptorLimit();

// Marks the process not dumpable: no core file, no /proc/<pid>/mem or
// ptrace for anyone but root, for a process that holds the token.
void ForbidCoreDumps();

// A warning when the file at path can be read by users other than its
// owner and group (the token is in it); nothing when it cannot be stat'ed.
std::optional<std::string> ReadableByOthersWarning(const std::string& path);

}  // namespace rookvale::app
