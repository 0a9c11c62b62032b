// The registration command: enrols this host with a server and writes the
// issued token and lab id, with the endpoint, into the configuration file.
// A file already there keeps its other settings.
#pragma once

#include <cstdio>
#include <string>

#include "app/flags.h"
#include "config/config.h"
#include "transport/sender.h"

namespace rookvale::app {

// Example endpoint shown in messages and the usage list.
inline constexpr char kExampleServer[] = "http://your-server:8097/api/v1";

// Runs the command and returns the exit status. A new file is cfg with the
// issued token and lab id and without the secret; an existing one changes
// only in the endpoint, lab id and token. Fatal lines go to
// the log; the result goes to out.
// An admin secret of "-" is read from standard input (or asked for at the
// terminal) once the endpoint is known to be there.
int RunRegistration(const Options& opts, config::Config cfg, transport::Sender& sender,
                    std::FILE* out);

}  // namespace rookvale::app
