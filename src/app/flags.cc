/*
 * Turns the argument list into an Options value, or into an exit status with text to print.
 * ParseArgs walks the arguments from left to right, looks each name up in one constant table and
 * hands the result to Set, which stores it in the matching field; a repeated flag therefore
 * overwrites its earlier value. The first error ends the walk and discards what was gathered. The
 * usage text is built from the same table.
 */
#include "app/flags.h"

#include <fmt/format.h>

#include "config/config.h"
#include "support/quote.h"

namespace rookvale::app {
namespace {

struct Flag {
  const char* name;
  bool is_bool;
  const char* usage;
  // Text for the usage list only; the path in effect without -config is config::kDefaultPath, set
  // in ParseArgs.
  const char* def;  // shown when not empty
};

// Alphabetical: the usage list is printed in this order.
constexpr Flag kFlags[] = {
    {"check", true,
     "Load the config strictly, collect once, send the payload once and print the server's "
     "answer; exit 0 only when it was accepted",
     ""},
    {"config", false, "Path to config file", "/etc/rookvale/config.yaml"},
    {"once", true,
     "Collect one snapshot, print it to standard output (and how each collector did to standard "
     "error) and exit",
     ""},
    {"register", true, "Register this agent and write config", ""},
    {"secret", false, "Admin secret for registration; - reads it from standard input", ""},
    {"server", false, "Server API URL for registration (e.g., http://your-server:8097/api/v1)", ""},
    {"version", true, "Show version and exit", ""},
};

const Flag* Find(const std::string& name) {
  for (const auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

std::optional<bool> ParseBool(const std::string& s) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// Boolean flags use flag and the others use value. A name without a branch here is dropped
// silently, so a new table entry needs one too.
void Set(Options& o, const std::string& name, const std::string& value, bool flag) {
  if (name == "config")
    o.config = value;
  else if (name == "server")
    o.server = value;
  else if (name == "secret")
    o.secret = value;
  else if (name == "version")
    o.version = flag;
  else if (name == "register")
    o.register_agent = flag;
  else if (name == "once")
    o.once = flag;
  else if (name == "check")
    o.check = flag;
}

}  // namespace

std::string Usage(const std::string& prog) {
  std::string out = fmt::format("Usage of {}:\n", prog);
  for (const auto& f : kFlags) {
    out += fmt::format("  -{}", f.name);
    if (!f.is_bool) out += " string";
    out += fmt::format("\n    \t{}", f.usage);
    if (*f.def) out += fmt::format(" (default {})", Quote(f.def));
    out += "\n";
  }
  return out;
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  const std::string prog = args.empty() ? "rookvale" : args[0];
  Options opts;
  opts.config = std::string(config::kDefaultPath);
  auto fail = [&](const std::string& complaint) {
    return ParseResult{std::nullopt, 2, complaint + "\n" + Usage(prog)};
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone - stops parsing here, yet works as the value in "-secret -" because the value step
    // below takes the next argument itself.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // Only the first = splits, so -secret=a=b gives the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* f = Find(name);
    if (!f) {
      if (name == "h" || name == "help") return ParseResult{std::nullopt, 0, "", Usage(prog)};
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument: in "-once false", once becomes true and parsing
    // stops at false.
    if (f->is_bool) {
      bool on = true;
      if (value) {
        auto b = ParseBool(*value);
        if (!b)
          return fail(
              fmt::format("invalid boolean value {} for -{}: parse error", Quote(*value), name));
        on = *b;
      }
      Set(opts, name, "", on);
      continue;
    }
    if (!value) {
      // The next argument is taken whatever it looks like: "-secret -check" makes -check the
      // secret.
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    Set(opts, name, *value, false);
  }
  return ParseResult{opts, 0, ""};
}

}  // namespace rookvale::app
