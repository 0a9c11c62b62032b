#include "app/flags.h"

#include <gtest/gtest.h>

namespace rookvale::app {
namespace {

TEST(Flags, Table) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;  // beginning of the stderr text
    std::function<void(const Options&)> check;
  };
  const std::vector<Case> cases = {
      {{},
       0,
       "",
       [](const Options& o) {
         EXPECT_EQ(o.config, "/etc/rookvale/config.yaml");
         EXPECT_FALSE(o.version || o.register_agent || o.once);
       }},
      {{"-config", "/x.yaml", "--server=http://s/api", "-secret", "-"},
       0,
       "",
       [](const Options& o) {
         EXPECT_EQ(o.config, "/x.yaml");
         EXPECT_EQ(o.server, "http://s/api");
         EXPECT_EQ(o.secret, "-");
       }},
      {{"--version", "-register=true", "-once=false"},
       0,
       "",
       [](const Options& o) {
         EXPECT_TRUE(o.version);
         EXPECT_TRUE(o.register_agent);
         EXPECT_FALSE(o.once);
       }},
      {{"-config", "-version"},
       0,
       "",
       [](const Options& o) {  // a value may start with a dash
         EXPECT_EQ(o.config, "-version");
         EXPECT_FALSE(o.version);
       }},
      {{"-once", "stop", "-version"},
       0,
       "",
       [](const Options& o) {
         EXPECT_TRUE(o.once);
         EXPECT_FALSE(o.version);
       }},
      {{"--", "-version"}, 0, "", [](const Options& o) { EXPECT_FALSE(o.version); }},
      {{"-", "-version"}, 0, "", [](const Options& o) { EXPECT_FALSE(o.version); }},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of prog:\n", nullptr},
      {{"-config"}, 2, "flag needs an argument: -config\nUsage of prog:\n", nullptr},
      {{"-version=maybe"},
       2,
       "invalid boolean value \"maybe\" for -version: parse error\n",
       nullptr},
      {{"---x"}, 2, "bad flag syntax: ---x\n", nullptr},
      {{"-h"}, 0, "", nullptr},
      {{"--help"}, 0, "", nullptr},
      {{"-check"}, 0, "", [](const Options& o) { EXPECT_TRUE(o.check && !o.once); }},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    ParseResult r = ParseArgs(args);
    EXPECT_EQ(r.exit_code, tc.exit_code);
    EXPECT_EQ(r.err_text.rfind(tc.err_start, 0), 0u) << r.err_text;
    if (tc.check) {
      ASSERT_TRUE(r.options);
      tc.check(*r.options);
    } else {
      EXPECT_FALSE(r.options);
    }
  }
}

// GNU's convention: asked-for help is output, a usage error is a complaint.
TEST(Flags, HelpToStandardOutputUsageErrorsToStandardError) {
  for (const char* help : {"-h", "--help", "-help"}) {
    ParseResult r = ParseArgs({"prog", "-once", help, "-bogus"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out_text, Usage("prog"));
    EXPECT_EQ(r.err_text, "");
  }
  ParseResult r = ParseArgs({"prog", "-bogus"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out_text, "");
  EXPECT_EQ(r.err_text, "flag provided but not defined: -bogus\n" + Usage("prog"));
}

TEST(Flags, UsageList) {
  EXPECT_EQ(Usage("/usr/bin/rookvale"),
            "Usage of /usr/bin/rookvale:\n"
            "  -check\n"
            "    \tLoad the config strictly, collect once, send the payload once and print the "
            "server's answer; exit 0 only when it was accepted\n"
            "  -config string\n"
            "    \tPath to config file (default \"/etc/rookvale/config.yaml\")\n"
            "  -once\n"
            "    \tCollect one snapshot, print it to standard output (and how each collector did "
            "to standard error) and exit\n"
            "  -register\n"
            "    \tRegister this agent and write config\n"
            "  -secret string\n"
            "    \tAdmin secret for registration; - reads it from standard input\n"
            "  -server string\n"
            "    \tServer API URL for registration (e.g., http://your-server:8097/api/v1)\n"
            "  -version\n"
            "    \tShow version and exit\n");
}

}  // namespace
}  // namespace rookvale::app
