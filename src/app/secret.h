// Reading the administrator secret given as "-secret -", so that it never
// shows in the process list or the shell's history. From a pipe or a file
// it is the first line of standard input; at a terminal the user is asked
// for it on the terminal itself and it is read without echo, the way passwd
// and ssh ask.
#pragma once

#include <string>

#include "support/result.h"

namespace rookvale::app {

// The secret without its line end. Error "no secret on standard input" when
// the line is empty or there is none.
Result<std::string> ReadSecret();

}  // namespace rookvale::app
