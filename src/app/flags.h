// The command line: options written with one or two dashes, values after
// "=" or as the next argument, flags alone or with =true / =false. Parsing
// stops at the first argument that is no option, or after "--".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rookvale::app {

struct Options {
  std::string config;
  bool version = false;
  bool register_agent = false;
  bool once = false;
  bool check = false;
  std::string server;
  std::string secret;
};

// What parsing produced: options to run with, or an exit status with the
// texts to print first: for -h / -help the usage list on standard output
// (exit 0), for a usage error the complaint and the usage list on standard
// error (exit 2).
struct ParseResult {
  std::optional<Options> options;
  int exit_code = 0;
  std::string err_text;
  std::string out_text;
};

ParseResult ParseArgs(const std::vector<std::string>& args);

// The usage list for program path prog, as printed by -help.
std::string Usage(const std::string& prog);

}  // namespace rookvale::app
