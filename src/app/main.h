// The agent's entry point: command line, start-up, run loop, registration.
#pragma once

namespace rookvale::app {

// Runs the agent and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace rookvale::app
