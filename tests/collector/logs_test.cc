/*
 * Checks the log collector on three levels: its text helpers against tables, whole collections
 * against fake journalctl and docker commands, and the journal source against the real journalctl
 * where the machine allows it. In the fake runs a test writes the tools' answers, moves a clock
 * that the collector reads, collects, and then compares both the entries and the recorded command
 * lines. The command lines matter because the state kept between collections, the journal cursor
 * and the container time window, shows only in the arguments of the next run. For that reason many
 * tests collect a second time and look at nothing but the last call.
 */
#include "collector/logs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collector/hw_fake_tools.h"
#include "support/fixture.h"
#include "support/json_writer.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rookvale::collector {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Steady = std::chrono::steady_clock;
using rookvale::testing::FakeCase;
using rookvale::testing::FakeTools;
using rookvale::testing::ScopedEnv;
using rookvale::testing::TempDir;
using rookvale::testing::WriteCases;

// 2026-05-15T13:11:03Z
const WallTime kStart = WallTime(seconds(1778850663));

// Joins the five fields with bars, so one string comparison covers the whole entry. An entry
// without a unit ends in a bare bar.
std::string Show(const LogEntry& e) {
  return e.timestamp + "|" + e.source + "|" + e.level + "|" + e.message + "|" + e.unit;
}
std::vector<std::string> Show(const std::vector<LogEntry>& v) {
  std::vector<std::string> out;
  for (const LogEntry& e : v) out.push_back(Show(e));
  return out;
}

// Must equal the collector's own argument byte for byte, since whole recorded command lines are
// compared.
const std::string kFields =
    "--output-fields=MESSAGE,PRIORITY,_SYSTEMD_UNIT,__CURSOR,__REALTIME_TIMESTAMP";

// One recorded journalctl run.
std::string JournalArgs(const std::string& n, const std::string& p, const std::string& where) {
  return "journalctl --no-pager --all -o json " + n + " -p " + p + " " + kFields + " " + where;
}

// One container's `docker logs` answer.
struct ContainerLogs {
  // Names the answer files in the case directory and also ends the pattern that picks them.
  std::string id;
  std::string out;         // standard output
  std::string err = "";    // standard error
  std::string then = "-";  // "FLOOD" to repeat the output without end
};

// Gives each test fake tools, a fixed time zone and a clock of its own. The fakes read their
// answers at each run, so a test may call PutJournal or PutDocker again between two collections of
// the same collector.
class LogsTest : public ::testing::Test {
 protected:
  // POSIX zone strings count westward, so "<+02>-2" is two hours ahead of UTC. A --since of
  // 15:11:03 and an entry stamped 13:11:03Z therefore mean the same moment, and a mix-up of local
  // time and UTC shows at once. Both tools start out with empty answers.
  LogsTest()
      : tools_(dir_.path(), rookvale::testing::FixturePath("logs/bin")), tz_("TZ", "<+02>-2") {
    PutJournal("");
    PutDocker("");
  }

  // The clock is read through this, so a change to now_ also reaches a collector that already
  // exists. The time of creation matters too: the first run asks for everything since then.
  std::unique_ptr<LogCollector> Make(LogSettings s) {
    return NewLogCollector(std::move(s), [this] { return now_; });
  }
  // As the configuration loader settles them: an empty filter means warn,
  // a cap of zero or less 100.
  static LogSettings Settings(bool journald, bool docker, std::string filter, std::int64_t max) {
    LogSettings s;
    s.journald = journald;
    s.docker = docker;
    s.level_filter = LevelFilter::FromWord(std::move(filter));
    if (max > 0) s.max_lines_per_push = max;
    return s;
  }
  // The journal alone, so that no docker entry can mix in or take a share of the cap.
  static LogSettings Journal(std::string filter = "", std::int64_t max = 0) {
    return Settings(true, false, std::move(filter), max);
  }
  static LogSettings Docker(std::string filter = "", std::int64_t max = 0) {
    return Settings(false, true, std::move(filter), max);
  }

  // journalctl prints out, then does `then` ("HANG", "FLOOD" or "-"); it
  // always exits with status 1, which must be ignored.
  void PutJournal(const std::string& out, const std::string& then = "-") {
    dir_.Write("journal.out", out);
    // The pattern "*" accepts any arguments. A wrong argument list is therefore noticed only where
    // a test checks Calls.
    WriteCases(dir_, "journalctl", {{"*", "journal.out", 1, then}});
  }
  // `docker ps` prints ps and exits with ps_status; `docker logs` answers
  // for the containers given and prints nothing for any other.
  void PutDocker(const std::string& ps, const std::vector<ContainerLogs>& logs = {},
                 int ps_status = 0) {
    dir_.Write("ps.out", ps);
    std::vector<FakeCase> cases = {{"ps *", "ps.out", ps_status}};
    for (const ContainerLogs& c : logs) {
      dir_.Write("logs." + c.id, c.out);
      dir_.Write("logs." + c.id + ".err", c.err);
      // The container id is the last argument of the call, so this pattern fits whatever --since
      // and --tail the collector chose.
      cases.push_back({"logs * " + c.id, "logs." + c.id, 0, c.then, "logs." + c.id + ".err"});
    }
    // Also matches the containers above, so it has to stay last for their own answers to be used.
    cases.push_back({"logs *", "-", 0});
    WriteCases(dir_, "docker", cases);
  }

  // The recorded runs of a fake tool, "<tool> <args>" each.
  std::vector<std::string> Calls(const std::string& tool) { return tools_.Calls(tool); }

  // Declared before tools_, whose construction takes this directory's path, and hence destroyed
  // after it.
  TempDir dir_;
  FakeTools tools_;
  ScopedEnv tz_;
  WallTime now_ = kStart;
};

TEST(LogLevels, Table) {
  // The two columns can disagree: an unknown word such as "notice" asks journalctl for warning and
  // up, but ranks 1, the same as info, in the collector's own filter. Known words are matched
  // without regard to case.
  struct {
    std::string filter, journal_p;
    int rank;
  } filters[] = {
      {"warn", "warning", 2}, {"WARN", "warning", 2}, {"warning", "warning", 2},
      {"info", "info", 1},    {"debug", "debug", 0},  {"error", "err", 3},
      {"fatal", "err", 3},    {"Critical", "err", 3}, {"notice", "warning", 1},
      {"", "warning", 1},
  };
  for (const auto& f : filters) {
    EXPECT_EQ(JournaldPriorityName(f.filter), f.journal_p) << f.filter;
    EXPECT_EQ(LevelPriority(f.filter), f.rank) << f.filter;
  }

  // Matched as exact one-digit text, not as a number: "03" is not 3 and falls back to info, as do
  // the empty string and "8".
  std::pair<std::string, std::string> priorities[] = {
      {"0", "error"}, {"1", "error"}, {"2", "error"}, {"3", "error"}, {"4", "warn"}, {"5", "info"},
      {"6", "info"},  {"7", "debug"}, {"", "info"},   {"03", "info"}, {"8", "info"},
  };
  for (const auto& [p, level] : priorities) EXPECT_EQ(JournaldPriorityToLevel(p), level) << p;

  // Words are looked for anywhere in the message, even inside other words, so "no errors found"
  // and "search criteria updated" both count as errors. The more severe level wins whatever the
  // order in the text, as "WARN and ERROR" shows.
  std::pair<std::string, std::string> guesses[] = {
      {"connected to db", "info"},
      {"Warning: disk almost full", "warn"},
      {"no errors found", "error"},
      {"search criteria updated", "error"},
      {"stack trace follows", "debug"},
      {"WARN and ERROR", "error"},
      {"kernel PANIC", "error"},
      {"DEBUG: x", "debug"},
      // Lower-cased the Unicode way: U+0130 becomes "i".
      {"kernel pan\xC4\xB0"
       "c",
       "error"},
  };
  for (const auto& [msg, level] : guesses) EXPECT_EQ(GuessLogLevel(msg), level) << msg;
}

TEST(LogText, GetStringRendersJsonValues) {
  // Numbers go through a double and come out in their shortest form: 123456 stays plain, while
  // 1234567 has seven digits and turns into 1.234567e+06. The largest 64-bit integer loses its
  // last digits that way. Arrays are separated by blanks, and object keys come out sorted,
  // whatever their order in the input.
  std::pair<std::string, std::string> cases[] = {
      {R"("text")", "text"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"123456", "123456"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"1.5", "1.5"},
      {"-0.0", "-0"},
      {"1e21", "1e+21"},
      {"1778850663000000", "1.778850663e+15"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {"[27,91,48,109]", "[27 91 48 109]"},
      {"[]", "[]"},
      {R"(["a b",null,[1]])", "[a b <nil> [1]]"},
      {R"({"k2":true,"k":"v","a":{}})", "map[a:map[] k:v k2:true]"},
  };
  for (const auto& [json, text] : cases) {
    Result<JsonValue> doc = ParseJson(R"({"X":)" + json + "}");
    // Must stop the test on failure, because the next line dereferences the document.
    ASSERT_TRUE(doc) << json;
    EXPECT_EQ(GetString(*doc, "X"), text) << json;
  }
  // An absent field gives an empty string, unlike a field that is present and null, which gives
  // "<nil>".
  EXPECT_EQ(GetString(*ParseJson(R"({"X":1})"), "Y"), "");
}

// The limit counts bytes, not characters. In "h\xC3\xA9llo" the second character takes two bytes,
// so a limit of 2 keeps only the first half of it, and whoever writes the text out has to cope
// with that.
TEST(LogText, TruncateCutsBytes) {
  EXPECT_EQ(Truncate("abc", 5), "abc");
  EXPECT_EQ(Truncate("abc", 3), "abc");
  EXPECT_EQ(Truncate("h\xC3\xA9llo", 2), "h\xC3");
  EXPECT_EQ(Truncate("", 0), "");
}

TEST(LogText, LongJournalMessageCutInsideCharacterIsReplacedOnTheWire) {
  // 4,100 bytes whose 4096th byte starts a two-byte character.
  std::string message = std::string(4095, 'a') + "\xC3\xA9" + "bcd";
  ASSERT_EQ(message.size(), 4100u);
  JournalLine line = ParseJournalLine(R"({"MESSAGE":")" + message + R"(","PRIORITY":"3"})", kStart);
  ASSERT_TRUE(line.entry);
  EXPECT_EQ(line.entry->message.size(), 4096u);
  std::string wire;
  AppendJsonString(wire, line.entry->message);
  // The cut leaves the lone lead byte 0xC3 as the 4096th byte. The JSON writer turns it into one
  // replacement character, so the output stays valid although the entry itself does not.
  EXPECT_EQ(wire, "\"" + std::string(4095, 'a') + "\\ufffd\"");
}

TEST(LogText, ParseJournalLine) {
  const std::string now = "2026-05-15T13:11:03Z";
  // Journal times are in microseconds and the fraction is dropped: 1747314663999999 becomes second
  // 1747314663, which is 13:11:03Z. Leading digits are enough, so a trailing "x" does no harm;
  // text without any digits reads as 0 and gives 1970, and only a missing or empty field falls
  // back to the time passed in.
  struct {
    std::string line;
    std::optional<std::string> entry;  // Show() of the entry, or nothing
    std::string cursor;
  } cases[] = {
      {R"({"MESSAGE":"m","PRIORITY":"3","_SYSTEMD_UNIT":"u.service","__CURSOR":"c",)"
       R"("__REALTIME_TIMESTAMP":"1747314663999999"})",
       "2025-05-15T13:11:03Z|journald|error|m|u.service", "c"},
      {R"({"MESSAGE":"m","__REALTIME_TIMESTAMP":"abc"})", "1970-01-01T00:00:00Z|journald|info|m|",
       ""},
      {R"({"MESSAGE":"m","__REALTIME_TIMESTAMP":"1747314663000000x"})",
       "2025-05-15T13:11:03Z|journald|info|m|", ""},
      {R"({"MESSAGE":"m","__REALTIME_TIMESTAMP":""})", now + "|journald|info|m|", ""},
      {R"({"MESSAGE":null,"PRIORITY":"4"})", now + "|journald|warn|<nil>|", ""},
      // Fields journalctl writes as arrays of byte values are those bytes.
      {R"({"MESSAGE":[104,105],"PRIORITY":7})", now + "|journald|debug|hi|", ""},
      {R"({"MESSAGE":[27,91,51,49,109,104,255],"PRIORITY":[51],"_SYSTEMD_UNIT":[97,1],)"
       R"("__CURSOR":[99]})",
       now + "|journald|error|\x1b[31mh\xff|a\x01", "c"},
      // A field given more than once, and arrays that are not bytes.
      {R"({"MESSAGE":["a","b"]})", now + "|journald|info|[a b]|", ""},
      {R"({"MESSAGE":[104,256]})", now + "|journald|info|[104 256]|", ""},
      {R"({"MESSAGE":[104,1.5]})", now + "|journald|info|[104 1.5]|", ""},
      // Lines without an entry still carry their cursor.
      {R"({"MESSAGE":"","__CURSOR":"c"})", std::nullopt, "c"},
      {R"({"PRIORITY":"3","__CURSOR":"c"})", std::nullopt, "c"},
      {R"({"MESSAGE":[],"__CURSOR":"c"})", std::nullopt, "c"},
      {R"([{"MESSAGE":"m"}])", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {R"({"MESSAGE":"m"} x)", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      // Deeper than the decoder allows: refused, not a stack overflow.
      {R"({"MESSAGE":)" + std::string(10001, '[') + std::string(10001, ']') + "}", std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    JournalLine got = ParseJournalLine(c.line, kStart);
    // Has to be fatal: if only one side held an entry, the comparison below would dereference an
    // empty optional. The message is cut to 80 bytes because the deeply nested case is over 20,000
    // bytes long.
    ASSERT_EQ(got.entry.has_value(), c.entry.has_value()) << c.line.substr(0, 80);
    if (got.entry) {
      EXPECT_EQ(Show(*got.entry), *c.entry) << c.line;
    }
    // Compared outside the if, since a line that gives no entry must still hand over its cursor.
    EXPECT_EQ(got.cursor, c.cursor) << c.line;
  }
}

TEST(LogText, ParseDockerLogLine) {
  const std::string now = "2026-05-15T13:11:03Z";
  // Counting bytes from 0, the first blank must lie at 21 to 39 and the line must be longer than
  // 30 bytes. A "-" at byte 4 is then enough for the text before the blank to pass as a stamp,
  // which is taken over as it stands and not checked as a date. If the test fails, the whole line
  // is the message and the time passed in is the stamp. A stamp of whole seconds is 20 bytes long,
  // so its blank comes one byte too early.
  struct {
    std::string line, timestamp, message;
  } cases[] = {
      {"2026-05-15T13:11:03.123456789Z connected to db", "2026-05-15T13:11:03.123456789Z",
       "connected to db"},
      // Blank at position 21 and 39: still a stamp; white space trimmed,
      // Unicode spaces included.
      {"2026-05-15T13:11:03.1 \xC2\xA0 msg \xE3\x80\x80", "2026-05-15T13:11:03.1", "msg"},
      {"2026-05-15T13:11:03.123456789+02:00xxxx msg", "2026-05-15T13:11:03.123456789+02:00xxxx",
       "msg"},
      // Blank at 40, at 20 (whole seconds), none: the whole line.
      {"2026-05-15T13:11:03.123456789+02:00xxxxx msg", now,
       "2026-05-15T13:11:03.123456789+02:00xxxxx msg"},
      {"2026-05-15T13:11:03Z connected to the db", now, "2026-05-15T13:11:03Z connected to the db"},
      {"2026-05-15T13:11:03.123456789Z_no_blank", now, "2026-05-15T13:11:03.123456789Z_no_blank"},
      // 30 bytes is not enough; neither byte 5 "-" nor byte 11 "T".
      {"2026-05-15T13:11:03.12345 abcd", now, "2026-05-15T13:11:03.12345 abcd"},
      {"xxxxxxxxxxxxxxxxxxxxxxxx  message here", now, "xxxxxxxxxxxxxxxxxxxxxxxx  message here"},
      {"xxxx-xxxxxxxxxxxxxxxxxxx   message ", "xxxx-xxxxxxxxxxxxxxxxxxx", "message"},
      {"2026-05-15T13:11:03.123456789Z    ", "2026-05-15T13:11:03.123456789Z", ""},
  };
  for (const auto& c : cases) {
    DockerLogLine got = ParseDockerLogLine(c.line, kStart);
    EXPECT_EQ(got.timestamp, c.timestamp) << c.line;
    EXPECT_EQ(got.message, c.message) << c.line;
  }
}

TEST(LogText, LocalTimeTexts) {
  struct {
    // The signs are inverted in the zone strings: "<-0330>3:30" is three and a half hours behind
    // UTC, so 13:11:03 becomes 09:41:03. At offset zero the RFC 3339 form ends in Z and not in
    // +00:00.
    std::string tz, rfc3339, since;
  } cases[] = {
      {"<+02>-2", "2026-05-15T15:11:03+02:00", "2026-05-15 15:11:03"},
      {"UTC0", "2026-05-15T13:11:03Z", "2026-05-15 13:11:03"},
      {"<-0330>3:30", "2026-05-15T09:41:03-03:30", "2026-05-15 09:41:03"},
  };
  for (const auto& c : cases) {
    // The zone changes while the process runs, so the formatters must not hold on to the first one
    // they saw.
    ScopedEnv tz("TZ", c.tz);
    // The fraction is dropped, never rounded up.
    WallTime t = kStart + std::chrono::milliseconds(999);
    EXPECT_EQ(FormatLocalRfc3339(t), c.rfc3339);
    EXPECT_EQ(FormatLocalSince(t), c.since);
    // The UTC form stays the same in all three zones.
    EXPECT_EQ(FormatUtcRfc3339(t), "2026-05-15T13:11:03Z");
  }
}

TEST_F(LogsTest, DefaultsApplied) {
  EXPECT_EQ(Make(Journal("", -5))->settings().max_lines_per_push, 100);
  // The empty word becomes warn when the setting is built. LevelPriority on its own ranks an empty
  // string as 1, as the table test shows, so the default has to be applied before the filter is
  // used.
  EXPECT_EQ(Make(Journal("", 0))->settings().level_filter.level, LogLevel::kWarn);
  EXPECT_EQ(Make(Journal("debug", 7))->settings().max_lines_per_push, 7);
}

TEST_F(LogsTest, JournalCursorAndSince) {
  // Mixes good entries with lines that must be passed over: broken JSON, an array, an empty line
  // and an entry without MESSAGE. One line ends in \r\n and the last has no line end at all; both
  // are still read.
  PutJournal(
      R"({"MESSAGE":"disk failing","PRIORITY":"3","_SYSTEMD_UNIT":"smartd.service","__CURSOR":"c1","__REALTIME_TIMESTAMP":"1778850663999999"})"
      "\nnot json\n[1,2]\n\n"
      R"({"PRIORITY":"3","__CURSOR":"c-without-message"})"
      "\n"
      R"({"MESSAGE":"low memory","PRIORITY":"4","__CURSOR":"c2","__REALTIME_TIMESTAMP":"1778850664000000"})"
      "\r\n"
      R"({"MESSAGE":"started","PRIORITY":"6","__CURSOR":"c3"})"
      "\n"
      R"({"MESSAGE":"no cursor","PRIORITY":"2"})");
  auto logs = Make(Journal());
  // The collector was created at 13:11:03, which is what the first --since carries. This later
  // time, 13:11:08, goes to the entry that has no timestamp of its own.
  now_ += seconds(5);
  EXPECT_THAT(Show(logs->CollectLogs(Context())),
              ElementsAre("2026-05-15T13:11:03Z|journald|error|disk failing|smartd.service",
                          "2026-05-15T13:11:04Z|journald|warn|low memory|",
                          "2026-05-15T13:11:08Z|journald|error|no cursor|"));

  // An empty answer must leave the cursor alone, so the second and third runs ask with the same
  // c3.
  PutJournal("");
  now_ += seconds(60);
  EXPECT_THAT(logs->CollectLogs(Context()), IsEmpty());
  EXPECT_THAT(logs->CollectLogs(Context()), IsEmpty());
  // The info line was filtered out, yet its cursor was taken: the filter
  // comes after the source.
  EXPECT_THAT(Calls("journalctl"),
              ElementsAre(JournalArgs("-n100", "warning", "--since=2026-05-15 15:11:03"),
                          JournalArgs("-n100", "warning", "--after-cursor=c3"),
                          JournalArgs("-n100", "warning", "--after-cursor=c3")));
}

TEST_F(LogsTest, EveryLineReadMovesTheCursor) {
  // Lines without a usable MESSAGE are skipped, but they were read: asking
  // for them again would read them again, and enough of them would block
  // every entry behind them for good.
  std::string skipped_150;
  for (int i = 1; i <= 150; ++i) {
    skipped_150 += fmt::format(R"({{"PRIORITY":"3","__CURSOR":"s{}"}})", i) + "\n";
  }
  struct Case {
    std::string name, out;
    std::vector<std::string> want;
    std::string next;  // where the next run starts
  } cases[] = {
      {"only lines without MESSAGE", skipped_150, {}, "--after-cursor=s150"},
      {"an entry, then empty and missing messages",
       R"({"MESSAGE":"m1","PRIORITY":"3","__CURSOR":"c1"})"
       "\n"
       R"({"MESSAGE":"","PRIORITY":"3","__CURSOR":"c2"})"
       "\n"
       R"({"PRIORITY":"3","__CURSOR":"c3"})"
       "\n",
       {"2026-05-15T13:11:03Z|journald|error|m1|"},
       "--after-cursor=c3"},
      {"lines without a cursor leave it",
       R"({"MESSAGE":"m1","PRIORITY":"3","__CURSOR":"c1"})"
       "\nnot json\n"
       R"({"PRIORITY":"3"})"
       "\n",
       {"2026-05-15T13:11:03Z|journald|error|m1|"},
       "--after-cursor=c1"},
  };
  for (const Case& c : cases) {
    PutJournal(c.out);
    // The cap of 200 lies above the 150 skipped lines, so it cannot be what ends the reading. Each
    // case gets a new collector and so starts without a cursor.
    auto logs = Make(Journal("", 200));
    EXPECT_EQ(Show(logs->CollectLogs(Context())), c.want) << c.name;
    // This run is there only to show, in its arguments, where the first one left the cursor.
    PutJournal("");
    (void)logs->CollectLogs(Context());
    EXPECT_THAT(Calls("journalctl").back(), EndsWith(" " + c.next)) << c.name;
  }
}

TEST_F(LogsTest, RealJournalctlLinesWithByteArrays) {
  // Captured from the real journalctl reading a journal file written by
  // systemd-journal-remote: a coloured message and one with an invalid
  // byte (both as byte arrays, the latter with a control byte in its unit),
  // one entry without MESSAGE and one with an empty MESSAGE.
  PutJournal(testing::ReadAll(testing::FixturePath("logs/journal_real.json")));
  auto logs = Make(Journal());
  EXPECT_THAT(
      Show(logs->CollectLogs(Context())),
      ElementsAre(
          "2026-12-16T06:38:46Z|journald|warn|disk almost full|storage.service",
          "2026-12-16T06:38:46Z|journald|error|\x1b[31mfailed\x1b[0m to mount /srv|srv.mount",
          "2026-12-16T06:38:46Z|journald|error|bad byte \xff here|odd\x01unit.service"));
  (void)logs->CollectLogs(Context());
  // Three entries are shipped, yet the next run starts after the one with i=5: entries without
  // usable text moved the cursor as well.
  EXPECT_THAT(Calls("journalctl").back(), HasSubstr(";i=5;"));
}

TEST_F(LogsTest, SinceFollowsLastCollectionWhileNoCursor) {
  auto logs = Make(Journal("Critical", 7));
  // Both collections run at 13:12:33. The first asks from the creation of the collector, 15:11:03
  // local time, and the second from the time of the first, 15:12:33. No line ever brought a
  // cursor, so the time window is all there is to go by.
  now_ += seconds(90);
  EXPECT_THAT(logs->CollectLogs(Context()), IsEmpty());
  EXPECT_THAT(logs->CollectLogs(Context()), IsEmpty());
  EXPECT_THAT(Calls("journalctl"),
              ElementsAre(JournalArgs("-n7", "err", "--since=2026-05-15 15:11:03"),
                          JournalArgs("-n7", "err", "--since=2026-05-15 15:12:33")));
}

TEST_F(LogsTest, FilterKeepsJournalFirst) {
  // The fake takes no notice of -p, so the info line reaches the collector and only its own filter
  // can drop it.
  PutJournal(R"({"MESSAGE":"j-info","PRIORITY":"6"})"
             "\n"
             R"({"MESSAGE":"j-err","PRIORITY":"3","__REALTIME_TIMESTAMP":"1778850663000000"})"
             "\n");
  PutDocker("aaa web\n",
            {{"aaa",
              "2026-05-15T13:11:03.1Z error one\n2026-05-15T13:11:03.2Z started up now\n"
              "2026-05-15T13:11:03.3Z debug dump\n2026-05-15T13:11:03.4Z warn two\n"}});
  struct {
    std::string filter;
    std::vector<std::string> want;
  } cases[] = {
      {"warn",
       {"2026-05-15T13:11:03Z|journald|error|j-err|",
        "2026-05-15T13:11:03.1Z|docker:web|error|error one|",
        "2026-05-15T13:11:03.4Z|docker:web|warn|warn two|"}},
      // Outside the table: rank 1, so only debug lines are dropped.
      {"notice",
       {"2026-05-15T13:11:03Z|journald|info|j-info|", "2026-05-15T13:11:03Z|journald|error|j-err|",
        "2026-05-15T13:11:03.1Z|docker:web|error|error one|",
        "2026-05-15T13:11:03.2Z|docker:web|info|started up now|",
        "2026-05-15T13:11:03.4Z|docker:web|warn|warn two|"}},
  };
  for (const auto& c : cases) {
    // A new collector for each filter; the old one would have kept its cursor and window, and
    // would not ship container lines a second time.
    auto logs = Make(Settings(true, true, c.filter, 0));
    EXPECT_EQ(Show(logs->CollectLogs(Context())), c.want) << c.filter;
    EXPECT_THAT(Calls("journalctl").back(), HasSubstr(" -p warning "));
  }
}

TEST_F(LogsTest, JournalFillingTheCapLeavesDockerOut) {
  PutJournal(R"({"MESSAGE":"1","PRIORITY":"3"}
{"MESSAGE":"2","PRIORITY":"3"}
{"MESSAGE":"3","PRIORITY":"3"}
{"MESSAGE":"4","PRIORITY":"3"}
)");
  PutDocker("aaa web\n");
  // The journal supplies four entries for a cap of 3. The fourth is left out, and as no room
  // remains, docker is not even asked for its list of containers.
  auto logs = Make(Settings(true, true, "warn", 3));
  std::vector<LogEntry> got = logs->CollectLogs(Context());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].message, "3");
  EXPECT_THAT(Calls("docker"), IsEmpty());
}

TEST_F(LogsTest, DockerArgumentsAndLines) {
  // A container line may hold 64 KiB, not counting its line end. The run of x is one byte too long
  // and ends the reading of that stream, so the error line after it never appears. The run of y
  // fits exactly, even with \r\n behind it, and is cut to 4096 bytes. The second container answers
  // on standard error only, which is read too.
  const std::vector<ContainerLogs> containers = {
      {"aaa111", "2026-05-15T13:11:03.123456789Z connected to db\n" +
                     std::string("2026-05-15T13:11:04.000000001Z   Warning: disk almost full \n") +
                     std::string(64 * 1024 + 1, 'x') + "\n" +
                     "2026-05-15T13:11:05.5Z error after the long line\n"},
      {"bbb222", "", "Error response from daemon: gone\n"},
      {"ccc333", "short line\r\n\n" + std::string(64 * 1024, 'y') + "\r\n"}};
  // Everything after the first blank is the name, so "web extra" keeps its own blank. Blank lines
  // at the end do not count, but the one in the middle does, as the tails below show.
  PutDocker("aaa111 web\n\nbbb222 web extra\nccc333 cache\n\n", containers);
  auto logs = Make(Docker("debug"));
  now_ += seconds(1);
  std::vector<std::string> got = Show(logs->CollectLogs(Context()));
  // Two entries from the first container, one from the second and two from the third, whose empty
  // line gives nothing. Lines without a usable stamp carry the collector's time, 13:11:04Z.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "2026-05-15T13:11:03.123456789Z|docker:web|info|connected to db|");
  EXPECT_EQ(got[1], "2026-05-15T13:11:04.000000001Z|docker:web|warn|Warning: disk almost full|");
  EXPECT_EQ(got[2],
            "2026-05-15T13:11:04Z|docker:web extra|error|Error response from daemon: gone|");
  EXPECT_EQ(got[3], "2026-05-15T13:11:04Z|docker:cache|info|short line|");
  EXPECT_EQ(got[4], "2026-05-15T13:11:04Z|docker:cache|info|" + std::string(4096, 'y') + "|");

  const std::string ps = "docker ps --format {{.ID}} {{.Names}} --no-trunc";
  auto logs_call = [](std::string since, std::string tail, std::string id) {
    return "docker logs --since " + since + " --timestamps --tail " + tail + " " + id;
  };
  // Four listing lines (one of them empty) make a tail of 25; three make 33.
  EXPECT_THAT(Calls("docker"),
              ElementsAre(ps, logs_call("2026-05-15T15:11:03+02:00", "25", "aaa111"),
                          logs_call("2026-05-15T15:11:03+02:00", "25", "bbb222"),
                          logs_call("2026-05-15T15:11:03+02:00", "25", "ccc333")));
  // Forgets the first run's calls, so that the check below covers the second run alone. Its
  // --since is one second later, the time at which the first run took place.
  tools_.ClearCalls();
  PutDocker("aaa111 web\nbbb222 web extra\nccc333 cache\n", containers);
  (void)logs->CollectLogs(Context());
  EXPECT_THAT(Calls("docker"),
              ElementsAre(ps, logs_call("2026-05-15T15:11:04+02:00", "33", "aaa111"),
                          logs_call("2026-05-15T15:11:04+02:00", "33", "bbb222"),
                          logs_call("2026-05-15T15:11:04+02:00", "33", "ccc333")));
}

TEST_F(LogsTest, ContainerLinesShippedOnceAndWindowKeptOverFailures) {
  // `docker logs --since` takes whole seconds, so each run hands back the
  // lines of the previous run's last second; and the window must not move
  // on while docker fails.
  const std::string l1 = "2026-05-15T13:11:03.1Z error one\n";
  const std::string l2 = "2026-05-15T15:11:03.5+02:00 error two\n";  // 13:11:03.5 UTC
  const std::string l3 = "2026-05-15T13:11:03.9Z error three\n";
  const std::string l4 = "2026-05-15T13:11:14.25Z error four\n";
  // One collection: what goes wrong in it, what docker has to offer, and what must come out. The
  // clock moves on ten seconds after each step.
  struct Step {
    std::string fault;              // "", "ps" (listing fails) or "hang" (docker logs hangs)
    std::string out;                // what docker logs prints for aaa
    std::vector<std::string> want;  // messages
    std::string since;              // the --since the run asked with
  };
  // In the first case the steps run at 13:11:03, :13 and :23, and each asks from the time of the
  // last good run, so the third asks from 15:11:13 local time. In the other two the middle step
  // fails and the third still asks from 15:11:03. The fake repeats its lines whatever --since
  // says, so "error one" stays away only because the collector remembers having shipped it, even
  // across a failure.
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"lines of the last second are not shipped again",
       {{"", l1 + l2, {"error one", "error two"}, "2026-05-15T15:11:03+02:00"},
        {"", l1 + l2 + l3, {"error three"}, "2026-05-15T15:11:03+02:00"},
        {"", l1 + l2 + l3, {}, "2026-05-15T15:11:13+02:00"}}},
      {"a failing listing keeps the window",
       {{"", l1, {"error one"}, "2026-05-15T15:11:03+02:00"},
        {"ps", l1 + l2 + l3 + l4, {}, ""},
        {"",
         l1 + l2 + l3 + l4,
         {"error two", "error three", "error four"},
         "2026-05-15T15:11:03+02:00"}}},
      {"a hanging docker logs keeps the window",
       {{"", l1, {"error one"}, "2026-05-15T15:11:03+02:00"},
        {"hang", l1 + l2 + l3 + l4, {}, "2026-05-15T15:11:03+02:00"},
        {"",
         l1 + l2 + l3 + l4,
         {"error two", "error three", "error four"},
         "2026-05-15T15:11:03+02:00"}}},
  };
  for (const Case& c : cases) {
    now_ = kStart;
    // The short limits apply to the tools' runs, so a hanging docker logs ends after 1.5 seconds.
    auto logs = NewLogCollector(Docker(), [this] { return now_; },
                                {testing::kShortRunLimit, testing::kShortRunLimit});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // In a "hang" step the fake prints its lines and only then hangs. They must be held back
      // from that collection and come with the next good one, or they would be lost or shipped
      // twice.
      PutDocker("aaa web\n", {{"aaa", step.out, "", step.fault == "hang" ? "HANG" : "-"}},
                step.fault == "ps" ? 1 : 0);
      tools_.ClearCalls();
      std::vector<std::string> got;
      for (const LogEntry& e : logs->CollectLogs(Context())) got.push_back(e.message);
      EXPECT_EQ(got, step.want) << c.name << ", step " << i;
      std::vector<std::string> calls = Calls("docker logs");
      // An empty since belongs to a step whose listing failed, where there is no docker logs call
      // to check.
      if (!step.since.empty()) {
        ASSERT_EQ(calls.size(), 1u) << c.name << ", step " << i;
        EXPECT_THAT(calls[0], HasSubstr(" --since " + step.since + " "))
            << c.name << ", step " << i;
      }
      now_ += seconds(10);
    }
  }
}

TEST_F(LogsTest, DockerBudgetEndsTheRun) {
  // Counts as a line of the listing but has no name, so it is passed over later. With the 24
  // containers it makes 25 lines, and an even share of the cap of 100 would be 4 lines each; the
  // tail does not drop below 10.
  std::string ps = "noblank\n";
  std::vector<ContainerLogs> containers;
  for (int i = 1; i <= 24; ++i) {
    ps += fmt::format("c{:02d} n{:02d}\n", i, i);
    // As many lines as the tail of 10 lets through.
    std::string out;
    for (int n = 1; n <= 10; ++n) {
      out += fmt::format("2026-05-15T13:11:03.123456789Z error {} of c{:02d}\n", n, i);
    }
    containers.push_back({fmt::format("c{:02d}", i), out});
  }
  PutDocker(ps, containers);
  auto logs = Make(Docker());
  std::vector<LogEntry> got = logs->CollectLogs(Context());
  // Ten containers with ten lines each use up the cap, so c11 to c24 are never asked.
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(Show(got.back()), "2026-05-15T13:11:03.123456789Z|docker:n10|error|error 10 of c10|");
  std::vector<std::string> calls = Calls("docker");
  ASSERT_EQ(calls.size(), 11u);  // ps, then c01..c10; the line without a blank is skipped
  EXPECT_THAT(calls[1], EndsWith(" c01"));
  EXPECT_THAT(calls[10], EndsWith(" c10"));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_THAT(calls[i], HasSubstr(" --tail 10 "));
}

TEST_F(LogsTest, StoppingEarlyDoesNotWaitForTheWriter) {
  // Both tools keep writing far more than a pipe holds after the point where
  // reading stops: the budget, and a journal line over 256 KiB.
  PutDocker("aaa web\n", {{"aaa", "2026-05-15T13:11:03.123456789Z error flood\n", "", "FLOOD"}});
  // The oversized line ends the journal reading. "after" and its cursor c2 stay unread, and the
  // next run has to start from c1.
  PutJournal(R"({"MESSAGE":"before","PRIORITY":"3","__CURSOR":"c1"})"
             "\n" +
                 std::string(256 * 1024 + 1, 'z') + "\n" +
                 R"({"MESSAGE":"after","PRIORITY":"3","__CURSOR":"c2"})" + "\n",
             "FLOOD");
  // With a cap of 5 and one journal entry, four container lines fit. They are identical, stamp
  // included, yet all four ship: leaving out repeats concerns earlier runs, not lines within one
  // run.
  auto logs = Make(Settings(true, true, "", 5));
  Steady::time_point start = Steady::now();
  std::vector<LogEntry> got = logs->CollectLogs(Context());
  // The writers never finish by themselves, so a collector that waited for them would hang until
  // some limit stopped it.
  EXPECT_LT(Steady::now() - start, seconds(20));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].message, "before");
  EXPECT_EQ(got[4].message, "error flood");
  (void)logs->CollectLogs(Context());
  EXPECT_THAT(Calls("journalctl").back(), EndsWith(" --after-cursor=c1"));
}

TEST_F(LogsTest, LineExactlyAtTheJournalLimitIsRead) {
  std::string head = R"({"MESSAGE":")", tail = R"(","PRIORITY":"3"})";
  // The head takes 12 bytes and the tail 17, which leaves 262115 for the message and makes the
  // line exactly 256 KiB. The \r\n comes on top and must not count.
  PutJournal(head + std::string(256 * 1024 - head.size() - tail.size(), 'm') + tail + "\r\n");
  std::vector<LogEntry> got = Make(Journal())->CollectLogs(Context());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message.size(), 4096u);
}

TEST_F(LogsTest, MissingToolsStillAdvanceLastTime) {
  auto logs = Make(Settings(true, true, "", 0));
  now_ += seconds(30);
  {
    TempDir empty;
    // Hides the PATH set by the fixture until the block ends. The same collector finds the tools
    // again afterwards, so they must be looked up at each run and not once at creation.
    ScopedEnv path("PATH", empty.path());
    EXPECT_THAT(logs->CollectLogs(Context()), IsEmpty());
    // CollectLogs swallows the errors of its sources and just returns fewer entries. To see the
    // error text, the sources have to be called directly.
    Result<LogCollector::JournalBatch> j = logs->CollectJournald(Context(), 10);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().Message(),
              "journalctl not found: exec: \"journalctl\": executable file not found in $PATH");
    Result<LogCollector::DockerBatch> d = logs->CollectDocker(Context(), 10);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(),
              "docker not found: exec: \"docker\": executable file not found in $PATH");
  }
  now_ += seconds(30);
  PutDocker("aaa web\n");
  (void)logs->CollectLogs(Context());
  // Nothing could be recorded while PATH was empty, so this is the first call. It starts at the
  // time of the failed collection, 13:11:33 UTC: the journal window moved on although journalctl
  // was missing.
  EXPECT_THAT(Calls("journalctl").at(0), EndsWith(" --since=2026-05-15 15:11:33"));
  // The container window did not move while docker was missing.
  EXPECT_THAT(Calls("docker").at(1), HasSubstr(" --since 2026-05-15T15:11:03+02:00 "));
}

TEST_F(LogsTest, DockerFailuresLeaveJournalEntries) {
  PutJournal(R"({"MESSAGE":"j","PRIORITY":"3"})");
  // The listing names a container but exits with 1. The status decides, so the names it printed
  // are not used.
  PutDocker("aaa web\n", {}, 1);
  auto logs = Make(Settings(true, true, "", 0));
  EXPECT_THAT(Show(logs->CollectLogs(Context())),
              ElementsAre("2026-05-15T13:11:03Z|journald|error|j|"));
  Result<LogCollector::DockerBatch> d = logs->CollectDocker(Context(), 10);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "docker ps failed: exit status 1");

  // No running containers: nothing, and no error.
  PutDocker("\n");
  tools_.ClearCalls();
  d = logs->CollectDocker(Context(), 10);
  ASSERT_TRUE(d);
  EXPECT_THAT(d->entries, IsEmpty());
  // Only docker ps ran; with no container there is nothing to ask logs for.
  EXPECT_EQ(Calls("docker").size(), 1u);
}

TEST_F(LogsTest, CancellationEndsAHangingJournal) {
  PutJournal(R"({"MESSAGE":"seen","PRIORITY":"3"})"
             "\n",
             "HANG");
  // There is a container to read, so the absence of docker calls below is due to the cancelled
  // context and not to an empty listing.
  PutDocker("aaa web\n");
  auto logs = Make(Settings(true, true, "", 0));
  Context ctx = Context::WithCancel(Context());
  // Captures the context by value. Cancelling the copy also ends the collection that was given
  // ctx, so copies share one cancel state.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  Steady::time_point start = Steady::now();
  std::vector<LogEntry> got = logs->CollectLogs(ctx);
  EXPECT_LT(Steady::now() - start, seconds(10));
  // What was read before the cancel is kept and not thrown away with the killed run.
  EXPECT_THAT(Show(got), ElementsAre("2026-05-15T13:11:03Z|journald|error|seen|"));
  EXPECT_EQ(Calls("docker").size(), 0u);
}

// The peak resident memory of this process so far, in KiB.
long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six bytes of "VmHWM:"; std::stol then passes over the blanks and stops in front of
    // the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(LogsTest, JournalFloodIsReadOnlyUpToTheCap) {
  // journalctl printing without end: only the entries that can be used are
  // read, then it is killed, so memory stays where it was.
  PutJournal(R"({"MESSAGE":"flood","PRIORITY":"3","__CURSOR":"c"})", "FLOOD");
  auto logs = NewLogCollector(Journal("", 100), [this] { return now_; },
                              {testing::kShortRunLimit, testing::kShortRunLimit});
  // The peak never falls, so the difference is how far this collection pushed the process beyond
  // its earlier maximum.
  const long before = PeakRssKib();
  // Only a guard against a hang; the run ends at the cap long before.
  std::vector<LogEntry> got = logs->CollectLogs(Context::WithTimeout(Context(), seconds(60)));
  const long after = PeakRssKib();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.back().message, "flood");
  std::printf("peak RSS before %ld KiB, after %ld KiB\n", before, after);
  // Allows 4 MiB of growth. Reading the endless output until the run limit, in place of stopping
  // after 100 entries, would be expected to go beyond that.
  EXPECT_LT(after - before, 4 * 1024);
}

TEST_F(LogsTest, HungToolsEndAtTheirLimitAndTheNextCollectionRuns) {
  struct Case {
    std::string name;
    std::string journal, journal_then;
    std::string ps_output;          // "HANG" for a listing that never ends
    std::string logs_then;          // for container aaa
    std::vector<std::string> want;  // entries
    std::string docker_error;       // CollectDocker's error
  } cases[] = {
      {"journal and container logs hang after a line",
       R"({"MESSAGE":"seen","PRIORITY":"3","__CURSOR":"c1"})"
       "\n",
       "HANG",
       "ps.out",
       "HANG",
       {"2026-05-15T13:11:03Z|journald|error|seen|"},
       "docker logs aaa: signal: killed"},
      {"journal and listing hang at once",
       "",
       "HANG",
       "HANG",
       "-",
       {},
       "docker ps failed: signal: killed"},
  };
  for (const Case& c : cases) {
    PutJournal(c.journal, c.journal_then);
    PutDocker("aaa web\n", {{"aaa", "2026-05-15T13:11:03.1Z error from aaa\n", "", c.logs_then}});
    // Overwrites the docker.cases file that PutDocker just wrote, so docker now knows only a
    // listing that hangs.
    if (c.ps_output == "HANG") {
      WriteCases(dir_, "docker", {{"ps *", "HANG", 0}});
    }
    tools_.ClearCalls();
    auto logs = NewLogCollector(Settings(true, true, "", 0), [this] { return now_; },
                                {testing::kShortRunLimit, testing::kShortRunLimit});
    // The guard only keeps a broken build from hanging the test.
    const Context guard = Context::WithTimeout(Context(), seconds(60));
    // The two sources differ here: the journal line read before the hang is kept, while the
    // container's line is not shipped from a run that was killed.
    EXPECT_EQ(Show(logs->CollectLogs(guard)), c.want) << c.name;
    // Shows that the tools' own limits ended the collection and not the surrounding 60 seconds.
    EXPECT_FALSE(guard.Done()) << c.name;
    Result<LogCollector::DockerBatch> d = logs->CollectDocker(guard, 10);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().Message(), c.docker_error) << c.name;
    // The next collection runs both tools again.
    (void)logs->CollectLogs(guard);
    EXPECT_EQ(Calls("journalctl").size(), 2u) << c.name;
    // One listing for each of the two CollectLogs calls and one for the direct CollectDocker call
    // between them. A hang in one collection must not keep the next from starting the tools.
    EXPECT_EQ(Calls("docker ps").size(), 3u) << c.name;
  }
}

// The journal source against the real journalctl: a journal file made by
// systemd-journal-remote from export format, read with the agent's own
// arguments.
class RealJournalTest : public ::testing::Test {
 protected:
  static constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";

  // Nothing is created before the checks have passed. On a skip file_ is still empty, created_dir_
  // false and lock_ -1, so TearDown finds nothing to remove or close.
  void SetUp() override {
    if (::geteuid() != 0 || !fs::exists(kRemote) || !LookPath("journalctl")) {
      GTEST_SKIP() << "needs root, journalctl and systemd-journal-remote";
    }
    std::string machine_id;
    std::ifstream("/etc/machine-id") >> machine_id;
    // With an empty id, dir_ below would name the common journal directory itself and not this
    // machine's part of it.
    if (machine_id.empty()) GTEST_SKIP() << "no /etc/machine-id";
    // journalctl reads every file of the directory as one journal: another
    // test's file arriving or going while this one reads would show in it,
    // so the tests that write here (in any build tree) take turns.
    lock_ = ::open("/tmp/rookvale-real-journal-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    // Waits until any other holder is done. The lock lasts as long as the descriptor stays open,
    // that is until TearDown.
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    // A boot of its own, so that entries of a file left behind by a killed
    // run are never ordered among these by their monotonic times.
    std::random_device random;
    boot_id_ = fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
    dir_ = fs::path("/var/log/journal") / machine_id;
    // Has to be noted before the directory is created, because TearDown removes only a directory
    // that this test made.
    created_dir_ = !fs::exists(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / fmt::format("rookvale-test-{}.journal", ::getpid());
  }
  // The file goes first and the lock last, so the next test to get the lock no longer finds this
  // one's journal. Removing the directory fails harmlessly if it holds other files, since
  // fs::remove does not delete a directory that is not empty.
  void TearDown() override {
    std::error_code ec;
    if (!file_.empty()) fs::remove(file_, ec);
    if (created_dir_) fs::remove(dir_, ec);
    if (lock_ >= 0) ::close(lock_);
  }

  // One export-format field; binary form for data that the text form cannot
  // carry.
  static std::string Field(const std::string& name, const std::string& value) {
    // Printable ASCII of up to 200 bytes goes out as name=value. Anything else takes the binary
    // form: the name on a line of its own, the length as eight bytes with the lowest first, then
    // the data and a newline. A length of 5000, which is 0x1388, starts with the bytes 88 13.
    bool binary = value.find('\n') != std::string::npos || value.size() > 200;
    for (unsigned char c : value) binary = binary || c < 0x20 || c >= 0x80;
    if (!binary) return name + "=" + value + "\n";
    std::string out = name + "\n";
    std::uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + value + "\n";
  }

  fs::path dir_, file_;
  bool created_dir_ = false;
  int lock_ = -1;
  std::string boot_id_;
};

TEST_F(RealJournalTest, ReadsWithTheAgentsArguments) {
  // The real journal also holds entries of other services. The process id makes the unit unique,
  // and ours() below picks out this run's entries by it.
  const std::string unit = fmt::format("rookvale-test-{}.service", ::getpid());
  // Must come before the entry times are taken: the first collection asks from the creation of the
  // collector, and entries stamped earlier could fall outside it.
  auto logs = NewLogCollector(LogSettings{.journald = true, .docker = false});
  std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string long_message(5000, 'L');
  const std::string bad_utf8 = "\x1b[0mbad\xff";
  std::string exported;
  int seq = 0;
  // The last entry has priority 6 and must not come out under the default filter; the other three
  // must.
  for (auto [message, priority] : std::vector<std::pair<std::string, std::string>>{
           {"real journal error", "3"}, {long_message, "4"}, {bad_utf8, "4"}, {"chatter", "6"}}) {
    ++seq;
    // Each entry is stamped one microsecond after the one before, which fixes their order. The
    // empty line at the end closes an entry in the export format.
    exported += Field("__REALTIME_TIMESTAMP", std::to_string(micros + seq)) +
                Field("__MONOTONIC_TIMESTAMP", std::to_string(seq)) + Field("_BOOT_ID", boot_id_) +
                Field("MESSAGE", message) + Field("PRIORITY", priority) +
                Field("_SYSTEMD_UNIT", unit) + "\n";
  }
  TempDir tmp;
  std::string input = tmp.Write("export", exported);
  // Turns the export text into a journal file inside the directory that journalctl reads by
  // default.
  RunOutput made = RunCommand(Context(), {kRemote, {"--output=" + file_.string(), input}});
  ASSERT_FALSE(made.error) << made.error->Message();

  auto ours = [&unit](std::vector<LogEntry> all) {
    std::vector<std::string> out;
    for (const LogEntry& e : all) {
      if (e.unit == unit) out.push_back(Show(e));
    }
    return out;
  };
  // Recomputes the stamp of entry n from the same base. The microseconds may carry over into the
  // next second, so a fixed text would not do.
  auto ts = [micros](int n) {
    return FormatUtcRfc3339(WallTime(
        std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros + n))));
  };
  // The long message arrives whole thanks to --all and is cut here; the
  // invalid UTF-8 one arrives as journalctl's array of bytes and is taken as
  // those bytes.
  EXPECT_THAT(ours(logs->CollectLogs(Context())),
              ElementsAre(ts(1) + "|journald|error|real journal error|" + unit,
                          ts(2) + "|journald|warn|" + std::string(4096, 'L') + "|" + unit,
                          ts(3) + "|journald|warn|\x1b[0mbad\xff|" + unit));
  // The cursor now points past them.
  EXPECT_THAT(ours(logs->CollectLogs(Context())), IsEmpty());
}

TEST_F(RealJournalTest, EntriesWithoutMessageDoNotBlockTheOnesBehind) {
  // 150 entries without MESSAGE, then 20 real ones, read in collections
  // of at most 100 lines until nothing new comes: every real one is
  // shipped, and once.
  const std::string unit = fmt::format("rookvale-skip-{}.service", ::getpid());
  auto logs =
      NewLogCollector(LogSettings{.journald = true, .docker = false, .max_lines_per_push = 100});
  std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::string exported;
  for (int seq = 1; seq <= 170; ++seq) {
    exported += Field("__REALTIME_TIMESTAMP", std::to_string(micros + seq)) +
                Field("__MONOTONIC_TIMESTAMP", std::to_string(seq)) + Field("_BOOT_ID", boot_id_) +
                Field("PRIORITY", "3") + Field("_SYSTEMD_UNIT", unit);
    // Entries 151 to 170 become "real 1" to "real 20". With 170 entries and a cap of 100, one
    // collection cannot read them all.
    if (seq > 150) exported += Field("MESSAGE", fmt::format("real {}", seq - 150));
    exported += "\n";
  }
  TempDir tmp;
  std::string input = tmp.Write("export", exported);
  RunOutput made = RunCommand(Context(), {kRemote, {"--output=" + file_.string(), input}});
  ASSERT_FALSE(made.error) << made.error->Message();

  std::vector<std::string> shipped;
  int collections = 0;
  for (; collections < 10; ++collections) {
    std::vector<std::string> ours;
    for (const LogEntry& e : logs->CollectLogs(Context())) {
      if (e.unit == unit) ours.push_back(e.message);
    }
    // The first collection may meet nothing but entries without MESSAGE and so ship none, which
    // must not end the loop. From the second on, an empty result means there is nothing new.
    if (ours.empty() && collections > 0) break;
    shipped.insert(shipped.end(), ours.begin(), ours.end());
  }
  std::vector<std::string> want;
  for (int i = 1; i <= 20; ++i) want.push_back(fmt::format("real {}", i));
  // Compares the order as well as the content, so a lost, repeated or misplaced entry makes the
  // test fail.
  EXPECT_EQ(shipped, want);
  std::printf("real entries shipped: %zu in %d collections (the last one empty)\n", shipped.size(),
              collections + 1);
}

}  // namespace
}  // namespace rookvale::collector
