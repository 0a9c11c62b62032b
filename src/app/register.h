// The registration command: enrols this host with a server and writes a
// fresh configuration file holding the issued token and lab id.
#pragma once

#include <cstdio>
#include <string>

#include "app/flags.h"
#include "config/config.h"
#include "transport/sender.h"

namespace rookvale::app {

// Example endpoint shown in messages and the usage list.
inline constexpr char kExampleServer[] = "http://your-server:8097/api/v1";

// Runs the command and returns the exit status. The file written is cfg
// with the issued token and lab id and without the secret. Fatal lines go to
// the log; the result goes to out.
int RunRegistration(const Options& opts, const config::Config& cfg, transport::Sender& sender,
                    std::FILE* out);

}  // namespace rookvale::app
