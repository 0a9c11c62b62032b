// How the process runner starts a child and words its end: internal to
// support/process, apart for size.
#pragma once

#include <sys/types.h>

#include "support/process.h"
#include "support/result.h"

namespace rookvale::spawn_internal {

// Starts cmd in a process group of its own with standard input from
// /dev/null, standard output (and, with join_stderr, standard error) on
// out_fd, default signal dispositions and an empty signal mask. Returns 0
// and sets *pid, or an errno value.
int SpawnChild(const Command& cmd, int out_fd, pid_t* pid);

// "exit status N", "signal: killed" (the signal's conventional name), or Ok
// for a clean exit, from a waitpid() status.
Status ExitStatus(int wait_status);

}  // namespace rookvale::spawn_internal
