/*
 * Feeds scripted runs of send results to a DeliveryLog and compares everything it logs with the
 * expected lines. Each case goes through LinesFor with a new DeliveryLog and its own temporary
 * file, so nothing carries over from one case to the next.
 */
#include "app/delivery.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/log.h"
#include "support/temp_dir.h"

namespace rookvale::app {
namespace {

// The log lines a run of send outcomes gives, time stamps dropped.
std::string LinesFor(const std::vector<Status>& sends) {
  std::FILE* f = std::tmpfile();
  SetLogOutput(f);
  DeliveryLog log("http://srv/api");
  for (const Status& s : sends) log.Record(s);
  // Must come before the fclose below, or later log lines would go to a closed file.
  SetLogOutput(nullptr);
  std::string out;
  std::rewind(f);
  // The time stamp "YYYY/MM/DD HH:MM:SS " is 20 characters long; substr throws on a shorter line.
  char line[512];
  while (std::fgets(line, sizeof line, f)) out += std::string(line).substr(20);
  std::fclose(f);
  return out;
}

TEST(DeliveryLog, SaysWhatChangedNotEachCycle) {
  const Status ok = Ok();
  const Status down = Error("sending metrics: connection refused");
  const Status refused = Error("API returned HTTP 401: no", Error::Kind::kUnauthorized);
  const Status stopped = Error::Canceled();
  struct Case {
    const char* name;
    std::vector<Status> sends;
    std::string lines;
  };
  // Failures before the first success log no delivery line. After a success, the first failure is
  // logged and the next success gives the length of the stretch: three failures read "3 failed
  // cycles", one reads "1 failed cycle". A success also lets the token hint appear again.
  const Case cases[] = {
      {"healthy", {ok, ok, ok}, "Delivering to http://srv/api: first payload accepted\n"},
      {"down from the start",
       {down, down, ok},
       "Delivering to http://srv/api: first payload accepted\n"},
      {"fails after working, recovers",
       {ok, down, down, down, ok, ok, down, ok},
       "Delivering to http://srv/api: first payload accepted\n"
       "Delivering to http://srv/api: failing after working; trying again every cycle\n"
       "Delivering to http://srv/api: payload accepted again after 3 failed cycles\n"
       "Delivering to http://srv/api: failing after working; trying again every cycle\n"
       "Delivering to http://srv/api: payload accepted again after 1 failed cycle\n"},
      {"refused token hinted once per stretch",
       {refused, refused, ok, refused, refused},
       "the server refused the token: re-register this host\n"
       "Delivering to http://srv/api: first payload accepted\n"
       "Delivering to http://srv/api: failing after working; trying again every cycle\n"
       "the server refused the token: re-register this host\n"},
      {"shutdown is no failure",
       {ok, stopped, ok},
       "Delivering to http://srv/api: first payload accepted\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinesFor(c.sends), c.lines) << c.name;
}

}  // namespace
}  // namespace rookvale::app
