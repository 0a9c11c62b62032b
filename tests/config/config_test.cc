/*
 * Checks how the agent's YAML configuration is loaded, rendered and rewritten. Load lays a
 * document over Defaults(), settles unusable values and can fill a LoadReport with unknown keys,
 * which strict mode turns into an error. Write puts the fixed template in place of a file, while
 * WriteRegistration changes only the server-issued keys in the text already there.
 * WriteRegistration works on a PendingWrite, which has to be begun before anything can be
 * committed. Messages, file modes and file texts are compared with literals, so a change of
 * wording in the code has to be made here too.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace rookvale::config {
namespace {

using namespace std::chrono_literals;
using rookvale::testing::ReadAll;
using rookvale::testing::TempDir;

// A null check is what marks a row as one that must fail to load. Such a row needs an error text,
// because an empty one would be found in every message.
struct LoadCase {
  std::string name;
  std::string doc;
  std::function<void(const Config&)> check;  // null when an error is expected
  std::string error;                         // substring of the error
};

TEST(ConfigLoad, Documents) {
  // The check functions hold this by reference, so it has to live until the loop over the cases is
  // done.
  const Config defaults = Defaults();
  // The interval has a floor of ten seconds: 5s, -1m and a quoted "0" all become 10s, and 10s
  // itself stays. Any other number without a unit is an error instead of a guess, whether it is
  // quoted or not.
  const std::vector<LoadCase> cases = {
      {"empty file keeps defaults", "",
       [&](const Config& c) {
         EXPECT_EQ(c.api_endpoint, kDefaultAPIEndpoint);
         EXPECT_EQ(c.interval, 60s);
         EXPECT_EQ(c.hostname, defaults.hostname);
         EXPECT_TRUE(c.docker.enabled);
         EXPECT_EQ(c.logs.level_filter.word, "warn");
         EXPECT_EQ(c.logs.level_filter.level, collector::LogLevel::kWarn);
         EXPECT_EQ(c.logs.max_lines_per_push, 100);
       }},
      {"comments only", "# nothing\n# here\n", [](const Config& c) { EXPECT_EQ(c.token, ""); }},
      {"texts as written", "token: abc\nlab_id: 42\nhostname: 0x1F\napi_endpoint: http://h:1/x\n",
       [](const Config& c) {
         EXPECT_EQ(c.token, "abc");
         // Text fields keep what was typed, so 42 and 0x1F are not turned into numbers. The
         // numeric max_lines_per_push, in contrast, reads 0x10 as 16 further down.
         EXPECT_EQ(c.lab_id, "42");
         EXPECT_EQ(c.hostname, "0x1F");
         EXPECT_EQ(c.api_endpoint, "http://h:1/x");
       }},
      {"sections merge field by field", "docker:\n  enabled: false\n",
       [](const Config& c) {
         EXPECT_FALSE(c.docker.enabled);
         EXPECT_EQ(c.docker.socket, "/var/run/docker.sock");
       }},
      {"null leaves values and empties lists",
       "token:\nhostname: ~\ndocker:\nlogs:\n  files:\n  level_filter: null\n",
       [&](const Config& c) {
         // An empty value and "~" are both YAML null. A section with nothing after its colon is
         // null too, so docker keeps its default of enabled.
         EXPECT_EQ(c.hostname, defaults.hostname);
         EXPECT_TRUE(c.docker.enabled);
         EXPECT_TRUE(c.logs.files.empty());
         EXPECT_EQ(c.logs.level_filter.word, "warn");
       }},
      {"flag words",
       "docker: {enabled: off}\ngpu: {enabled: No}\nsmart: {enabled: Y}\nzfs: {enabled: FALSE}\n"
       "logs:\n  enabled: yes\n  journald: n\n  docker: On\n",
       [](const Config& c) {
         // These are the boolean words of YAML 1.1, given in mixed letter case.
         EXPECT_FALSE(c.docker.enabled);
         EXPECT_FALSE(c.gpu.enabled);
         EXPECT_TRUE(c.smart.enabled);
         EXPECT_FALSE(c.zfs.enabled);
         EXPECT_TRUE(c.logs.enabled);
         EXPECT_FALSE(c.logs.journald);
         EXPECT_TRUE(c.logs.docker);
       }},
      {"interval 1m30s", "interval: 1m30s\n", [](const Config& c) { EXPECT_EQ(c.interval, 90s); }},
      {"interval 10s stays", "interval: 10s\n",
       [](const Config& c) { EXPECT_EQ(c.interval, 10s); }},
      {"interval below floor", "interval: 5s\n",
       [](const Config& c) { EXPECT_EQ(c.interval, 10s); }},
      {"negative interval", "interval: -1m\n", [](const Config& c) { EXPECT_EQ(c.interval, 10s); }},
      {"quoted zero interval", "interval: \"0\"\n",
       [](const Config& c) { EXPECT_EQ(c.interval, 10s); }},
      {"services in order and unknown keys ignored",
       "colour: blue\nservices:\n  - name: web\n    type: http\n    endpoint: http://x/\n"
       "    timeout: 5s\n    extra: 1\n  - name: db\n    type: tcp\n    endpoint: db:5432\n",
       [](const Config& c) {
         // The size is asserted first because the lines after it index into the list.
         ASSERT_EQ(c.services.size(), 2u);
         EXPECT_EQ(c.services[0].name, "web");
         EXPECT_EQ(c.services[0].kind, collector::CheckKind::kHttp);
         EXPECT_EQ(c.services[0].timeout, 5s);
         EXPECT_EQ(c.services[1].endpoint, "db:5432");
         EXPECT_EQ(c.services[1].kind, collector::CheckKind::kTcp);
         EXPECT_EQ(c.services[1].timeout, 5s);  // none given
       }},
      {"service values settled at load",
       "services:\n  - {name: a, type: HTTP, timeout: 250ms}\n  - {name: b, type: tcp, timeout: "
       "soon}\n"
       "  - {name: c, type: http, timeout: -1s}\n",
       [](const Config& c) {
         ASSERT_EQ(c.services.size(), 3u);
         EXPECT_EQ(c.services[0].type, "HTTP");  // reported as written
         // The type is matched by exact case, so "HTTP" gives kUnknown, yet the load succeeds and
         // the written word is kept.
         EXPECT_EQ(c.services[0].kind, collector::CheckKind::kUnknown);
         EXPECT_EQ(c.services[0].timeout, 250ms);
         // A service timeout that cannot be parsed or is negative falls back to 5s. The top-level
         // interval behaves differently: there "soon" is an error and -1m becomes 10s.
         EXPECT_EQ(c.services[1].timeout, 5s);
         EXPECT_EQ(c.services[2].timeout, 5s);
       }},
      {"log settings defaulted at load", "logs:\n  level_filter: \"\"\n  max_lines_per_push: -5\n",
       [](const Config& c) {
         // An empty string is a value, so unlike null it replaces the default word. The word and
         // the level are stored apart: the word stays as typed, and the level falls back to kWarn.
         EXPECT_EQ(c.logs.level_filter.word, "");  // the start-up line shows it as written
         EXPECT_EQ(c.logs.level_filter.level, collector::LogLevel::kWarn);
         EXPECT_EQ(c.logs.max_lines_per_push, 100);
       }},
      {"log level word kept, level typed", "logs:\n  level_filter: WARN\n  max_lines_per_push: 0\n",
       [](const Config& c) {
         EXPECT_EQ(c.logs.level_filter.word, "WARN");
         EXPECT_EQ(c.logs.level_filter.level, collector::LogLevel::kWarn);
         EXPECT_EQ(c.logs.max_lines_per_push, 100);
       }},
      {"log settings as given", "logs:\n  level_filter: debug\n  max_lines_per_push: 7\n",
       [](const Config& c) {
         // Both debug and 7 differ from the defaults of warn and 100, so the row passes only if
         // the file's values were used.
         EXPECT_EQ(c.logs.level_filter.level, collector::LogLevel::kDebug);
         EXPECT_EQ(c.logs.max_lines_per_push, 7);
       }},
      {"logs section", "logs:\n  files: [a, b]\n  max_lines_per_push: 0x10\n  docker_socket: /s\n",
       [](const Config& c) {
         EXPECT_EQ(c.logs.files, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(c.logs.max_lines_per_push, 16);
         EXPECT_EQ(c.logs.docker_socket, "/s");
       }},
      {"bare number interval", "token: x\ninterval: 60\n", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `60` into "
       "duration (durations need a unit, e.g. 60s)"},
      {"decimal interval", "interval: 1.5\n", nullptr, "line 1: cannot unmarshal !!float `1.5`"},
      {"unitless quoted interval", "interval: \"60\"\n", nullptr,
       "cannot unmarshal !!str `60` into duration (durations need a unit, e.g. 60s)"},
      {"word for interval", "interval: soon\ntoken: [x]\n", nullptr,
       "cannot unmarshal !!str `soon` into duration\n  line 2"},
      {"all type errors listed, long values shortened",
       "docker:\n  enabled: maybenotreally\nlogs:\n  files: one\n  max_lines_per_push: lots\n",
       nullptr,
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `maybeno...` into bool\n"
       "  line 4: cannot unmarshal !!str `one` into []string\n"
       "  line 5: cannot unmarshal !!str `lots` into int64"},
      {"float beyond int64", "logs:\n  max_lines_per_push: 1e300\n", nullptr,
       "line 2: cannot unmarshal !!float `1e300` into int64"},
      {"section given a list", "docker: [1]\n", nullptr,
       "line 1: cannot unmarshal !!seq into DockerConfig"},
      {"syntax error names the file and the line", "token: a\nlab_id: b: c\n", nullptr,
       "/c.yaml: yaml: line 2:"},
  };
  TempDir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each row overwrites the same c.yaml, and Write hands back its path.
    auto cfg = Load(dir.Write("c.yaml", tc.doc));
    if (tc.check) {
      ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
      tc.check(*cfg);
    } else {
      ASSERT_FALSE(cfg.ok());
      // Only a part of the message has to match, so most rows can leave out the heading or the
      // path. Rows that span lines also fix the order of the errors. A quoted value is cut after
      // seven characters, which turns maybenotreally into "maybeno...", and the hint about units
      // appears for 60 but not for soon.
      EXPECT_NE(cfg.error().Message().find(tc.error), std::string::npos) << cfg.error().Message();
    }
  }
}

// yaml-cpp 0.7 reports empty documents forever at a token it cannot place.
// Each load runs in a child process that an alarm ends, should it hang again.
TEST(ConfigLoad, StrayTokenFailsInsteadOfHanging) {
  // The expected line is the one holding the comma, counted over the whole file: comments, blank
  // starts and earlier documents all count.
  const std::pair<std::string, std::string> cases[] = {
      {",", "line 1"}, {"# c\n,", "line 2"}, {" ,", "line 1"}, {"a: b\n---\n,", "line 3"}};
  TempDir dir;
  for (const auto& [doc, line] : cases) {
    SCOPED_TRACE(doc);
    const std::string path = dir.Write("c.yaml", doc);
    // The child exits with 3 when Load reports an error and with 0 when it loads. A hang ends by
    // SIGALRM, which is not an exit code at all, so it fails the test too. _Exit skips the exit
    // handlers of the forked test program, and stderr is unbuffered, so the message still gets out
    // for the pattern to match.
    EXPECT_EXIT(
        {
          alarm(10);
          auto cfg = Load(path);
          std::fputs(cfg.ok() ? "loaded" : cfg.error().Message().c_str(), stderr);
          std::_Exit(cfg.ok() ? 0 : 3);
        },
        ::testing::ExitedWithCode(3),
        "^parsing config .*/c.yaml: yaml: " + line + ": did not find expected node content$");
  }
}

// Slips of the fingers are reported with the key meant and the file still
// loads; a strict load refuses them.
TEST(ConfigLoad, UnknownKeysReportedWithNearestKnownKey) {
  TempDir dir;
  const std::string path = dir.Write("c.yaml",
                                     "intervall: 30s\n"
                                     "token: t\n"
                                     "servics: []\n"
                                     "docker:\n  sockett: /s\n  enabled: false\n"
                                     "services:\n  - name: web\n    timout: 1s\n"
                                     "colour: blue\n"
                                     "logs: {levl_filter: info}\n");
  LoadReport report;
  auto cfg = Load(path, &report);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->token, "t");
  EXPECT_FALSE(cfg->docker.enabled);
  EXPECT_EQ(cfg->interval, 60s);  // the misspelt key is not taken
  EXPECT_FALSE(report.missing);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& u : report.unknown) got.emplace_back(u.key, u.nearest);
  // Unknown keys come in file order, with their section in front. List items carry no index, so a
  // slip in any service reads as services.timout. A key that resembles no known one, such as
  // colour, has an empty suggestion.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"intervall", "interval"},
                     {"servics", "services"},
                     {"docker.sockett", "docker.socket"},
                     {"services.timout", "services.timeout"},
                     {"colour", ""},
                     {"logs.levl_filter", "logs.level_filter"},
                 }));

  // The same file that has just loaded is refused in strict mode, and the unknown keys appear
  // under the heading used for type errors.
  auto strict = Load(path, &report, LoadMode::kStrict);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().Message().find("yaml: unmarshal errors:\n  unknown key 'intervall'\n"),
            std::string::npos)
      << strict.error().Message();
  // The report is optional in strict mode as well, and a file with known keys only still loads.
  EXPECT_TRUE(Load(dir.Write("ok.yaml", "token: t\n"), nullptr, LoadMode::kStrict).ok());
}

TEST(ConfigLoad, MissingFileGivesDefaults) {
  TempDir dir;
  LoadReport report;
  auto cfg = Load(dir.Join("absent.yaml"), &report);
  // A missing file is no error, so this flag is how a caller can tell it from a file that sets
  // nothing.
  EXPECT_TRUE(report.missing);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->interval, 60s);
  EXPECT_EQ(cfg->token, "");
  EXPECT_EQ(cfg->hostname, Defaults().hostname);
}

TEST(ConfigLoad, UnreadablePathIsAReadError) {
  TempDir dir;
  auto cfg = Load(dir.path());  // a directory
  ASSERT_FALSE(cfg.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason after the prefix is left open.
  EXPECT_EQ(cfg.error().Message().rfind("reading config: ", 0), 0u) << cfg.error().Message();
}

// The text expected for Sample(). It does not follow every field: docker is written as enabled
// although Sample() turns it off, and service checks appear only as a commented example. Sixty
// seconds are written as 1m0s.
constexpr char kGolden[] =
    "# rookvale agent configuration\n"
    "# Generated by: rookvale --register\n"
    "\n"
    "api_endpoint: http://srv:8097/api/v1\n"
    "lab_id: lab-1\n"
    "token: tok123\n"
    "hostname: box\n"
    "interval: 1m0s\n"
    "\n"
    "docker:\n"
    "  enabled: true\n"
    "  socket: /var/run/docker.sock\n"
    "\n"
    "gpu:\n"
    "  enabled: true\n"
    "\n"
    "smart:\n"
    "  enabled: true\n"
    "\n"
    "zfs:\n"
    "  enabled: true\n"
    "\n"
    "logs:\n"
    "  enabled: false\n"
    "  journald: true\n"
    "  docker: true\n"
    "  level_filter: warn\n"
    "  max_lines_per_push: 100\n"
    "  # files: []\n"
    "\n"
    "# Add custom service checks:\n"
    "# services:\n"
    "#   - name: my-app\n"
    "#     type: http\n"
    "#     endpoint: http://localhost:8080/health\n"
    "#     timeout: 5s\n";

// The admin secret, the disabled docker section and the service are there to prove that Write
// leaves them out. A template that began to carry any of them would no longer match kGolden.
Config Sample() {
  Config c = Defaults();
  c.api_endpoint = "http://srv:8097/api/v1";
  c.lab_id = "lab-1";
  c.token = "tok123";
  c.hostname = "box";
  c.admin_secret = "never-written";
  c.docker.enabled = false;
  c.services.push_back({"a", "http", collector::CheckKind::kHttp, "http://x", 1s});
  return c;
}

TEST(ConfigWrite, TemplateModesAndRoundTrip) {
  TempDir dir;
  // Neither new nor new/sub exists yet, so Write has to create both.
  const std::string path = dir.Join("new/sub/config.yaml");
  // The modes checked below depend on the umask, so it is fixed here. It belongs to the whole
  // process and is put back right after the write, before other checks can leave the test.
  mode_t old = umask(022);
  ASSERT_TRUE(Write(path, Sample()).ok());
  umask(old);
  EXPECT_EQ(ReadAll(path), kGolden);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(dir.Join("new/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  auto back = Load(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->api_endpoint, "http://srv:8097/api/v1");
  EXPECT_EQ(back->lab_id, "lab-1");
  EXPECT_EQ(back->token, "tok123");
  EXPECT_EQ(back->hostname, "box");
  EXPECT_EQ(back->interval, 60s);
  // What the template leaves out comes back as the default, not as the value in Sample(): no
  // secret, docker enabled and no services.
  EXPECT_EQ(back->admin_secret, "");
  EXPECT_TRUE(back->docker.enabled);
  EXPECT_TRUE(back->services.empty());
}

TEST(ConfigWrite, ExistingFileTruncatedKeepsMode) {
  TempDir dir;
  // The old text is longer than the template, so any tail left uncut would show in the comparison.
  const std::string path = dir.Write("config.yaml", std::string(5000, 'x'));
  // This mode is narrower than the 0640 of a new file, so the check below fails if the mode is
  // reset instead of kept.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(Write(path, Sample()).ok());
  EXPECT_EQ(ReadAll(path), kGolden);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The file holds the token: whatever mode an older file had, others can
// never read the new one nor its group write it.
TEST(ConfigWrite, ReplacedFileModeTightened) {
  // The new mode is the old one limited to 0640. For example, 0604 loses the read bit for others
  // and becomes 0600, without the group gaining anything. The 0400 row shows that a read-only file
  // is replaced too and stays read-only.
  const std::pair<mode_t, mode_t> rows[] = {{0644, 0640}, {0666, 0640}, {0660, 0640},
                                            {0604, 0600}, {0600, 0600}, {0400, 0400}};
  for (auto [before, after] : rows) {
    SCOPED_TRACE(before);
    TempDir dir;
    const std::string path = dir.Write("config.yaml", "x");
    ASSERT_EQ(chmod(path.c_str(), before), 0);
    ASSERT_TRUE(Write(path, Sample()).ok());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, after);
  }
}

// A link stays a link; one that points nowhere is refused and left alone,
// and so is every path the file cannot be written at, before any text
// exists to lose.
TEST(ConfigWrite, PathsThatCannotBeWrittenFailAtBegin) {
  TempDir dir;
  const std::string dangling = dir.Join("dangling.yaml");
  // The directory the link points into does not exist either, so opening through the link cannot
  // create the file.
  ASSERT_EQ(symlink(dir.Join("gone/config.yaml").c_str(), dangling.c_str()), 0);
  const std::string file = dir.Write("plain", "x");
  struct Row {
    std::string path;
    std::string want;
  };
  const Row rows[] = {
      {dangling, "writing config: open " + dangling + ": no such file or directory"},
      {file + "/config.yaml", "creating config directory: mkdir " + file + ": not a directory"},
  };
  for (const Row& r : rows) {
    auto pending = PendingWrite::Begin(r.path);
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error().Message(), r.want);
  }
  // readlink adds no terminating zero. The array starts out zeroed and one byte is held back, so
  // the text is always terminated.
  char target[256] = {};
  ASSERT_GT(readlink(dangling.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), dir.Join("gone/config.yaml"));

  // A begun write given up leaves nothing behind; a committed one the file.
  const std::string path = dir.Join("new.yaml");
  {
    auto pending = PendingWrite::Begin(path);
    ASSERT_TRUE(pending.ok()) << pending.error().Message();
  }
  // The pending write above ended with its scope and was never committed, so the same path can be
  // begun again.
  auto pending = PendingWrite::Begin(path);
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(pending->Commit("a: b\n").ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  // Any leftover temporary file would appear as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.yaml", "new.yaml", "plain"}));
  EXPECT_EQ(ReadAll(path), "a: b\n");
}

// Thousands of wrong values give a bounded error: the first twenty, then a
// count.
TEST(ConfigLoad, ManyWrongValuesListedUpToALimit) {
  TempDir dir;
  std::string doc = "services:\n";
  // Each service gives one error, because its name is a list where text is expected.
  for (int i = 0; i < 1000; ++i) doc += "  - {name: [x], type: http}\n";
  auto cfg = Load(dir.Write("c.yaml", doc));
  ASSERT_FALSE(cfg.ok());
  const std::string msg = cfg.error().Message();
  // The message has 22 lines: the heading, twenty errors and the count of the rest, 1000 - 20 =
  // 980. The last line has no newline, which leaves 21.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 21) << msg.substr(0, 300);
  EXPECT_NE(msg.find("\n  ... and 980 more"), std::string::npos) << msg.substr(msg.size() - 100);
}

TEST(ConfigLoad, OutsizedOrEndlessFilesAreRefused) {
  TempDir dir;
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading can block until a writer comes, and /dev/zero never ends, so both
  // must be refused by file type. The big file is a single comment of 1048579 bytes, three over
  // the limit, so its size is the only thing wrong with it.
  const std::pair<std::string, std::string> rows[] = {
      {fifo, "reading config: open " + fifo + ": not a regular file"},
      {"/dev/zero", "reading config: open /dev/zero: not a regular file"},
      {dir.Write("big.yaml", "# " + std::string(1 << 20, 'x') + "\n"),
       "reading config: read " + dir.Join("big.yaml") + ": larger than 1048576 bytes"},
  };
  for (const auto& [path, want] : rows) {
    auto cfg = Load(path);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().Message(), want);
  }
}

// The old file stays whole when the new text cannot be written out: a file
// size limit makes the write fail part way, even for root.
TEST(ConfigWrite, FailedWriteKeepsOldFile) {
  TempDir dir;
  const std::string old_text(5000, 'x');
  const std::string path = dir.Write("config.yaml", old_text);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, which lets the process raise it back without privileges.
  small.rlim_cur = 100;
  // By default SIGXFSZ ends the process. It has to be ignored before the limit applies, so that
  // the write returns an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = Write(path, Sample());
  // The limit holds for every file this process writes, so it is lifted before the first
  // assertion, which could leave the test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("writing config: ", 0), 0u) << s.error().Message();
  EXPECT_EQ(ReadAll(path), old_text);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.yaml"});
}

TEST(ConfigWrite, IntervalText) {
  Config c = Sample();
  // Once a larger unit appears the smaller ones are written even when zero, so two hours become
  // 2h0m0s. Fractions stay with the seconds: 61500ms is 1m1.5s.
  for (auto [d, text] : std::vector<std::pair<Duration, std::string>>{
           {90s, "1m30s"}, {10s, "10s"}, {2h, "2h0m0s"}, {61500ms, "1m1.5s"}}) {
    c.interval = d;
    // The newlines on both sides make this a match of the whole line, not of a longer value that
    // contains the text.
    EXPECT_NE(Render(c).find("\ninterval: " + text + "\n"), std::string::npos) << text;
  }
}

// Server-issued texts must not be able to add keys or break the file.
TEST(ConfigWrite, UnsafeValuesAreQuotedAndReadBack) {
  // Written bare, each of these would mean something else in YAML or lose part of itself: "~" and
  // "null" become null, "*alias" a reference, "tail #c" is cut at the comment, and " pad" loses
  // its space. The one with a newline would add a key of its own.
  const std::vector<std::string> values = {
      "a: b",
      "x\nadmin_secret: y",
      "#hash",
      "tail #c",
      "\"q",
      "[list",
      "{map",
      "- dash",
      "ends:",
      "~",
      "null",
      " pad",
      "back\\slash\"q",
      "*alias",
  };
  TempDir dir;
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    Config c = Sample();
    c.token = v;
    c.lab_id = v;
    const std::string path = dir.Join("q.yaml");
    ASSERT_TRUE(Write(path, c).ok());
    auto back = Load(path);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->token, v);
    EXPECT_EQ(back->lab_id, v);
    // For the value with a newline, this shows that its second line stayed inside the quotes. It
    // also holds because Write leaves out the secret set in Sample().
    EXPECT_EQ(back->admin_secret, "");
  }
}

TEST(ConfigWrite, UnwritableDirectory) {
  TempDir dir;
  // A plain file where a directory is needed fails for root as well, which a directory without
  // write permission would not.
  const std::string file = dir.Write("plain", "x");
  Status s = Write(file + "/sub/config.yaml", Sample());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("creating config directory: ", 0), 0u) << s.error().Message();
  // Here the parent directory exists, so the failure comes one stage later and has the other
  // prefix.
  s = Write(dir.path(), Sample());  // the path is a directory
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("writing config: ", 0), 0u) << s.error().Message();
}

// Registering again changes what the server issued and nothing else: a
// user's service checks and switched-off collectors are data.
TEST(ConfigWrite, RegistrationKeepsTheFilesOtherSettings) {
  TempDir dir;
  // The token is a block value on two lines, and both have to go. The key tokens_note merely
  // starts with the same letters and must stay. The last key has a space before its colon and no
  // newline at the end of the file.
  const std::string old_text =
      "# my notes\n"
      "api_endpoint: http://old/api\n"
      "token: |\n  old-token\n"
      "tokens_note: keep\n"
      "docker:\n  enabled: false\n"
      "services:\n  - name: web\n    type: http\n    endpoint: http://localhost/\n"
      "lab_id : old-lab";
  const std::string path = dir.Write("config.yaml", old_text);
  chmod(path.c_str(), 0600);
  Config cfg = Defaults();
  cfg.api_endpoint = "http://new/api";
  cfg.token = "new: token";  // needs quoting
  cfg.lab_id = "lab-2";
  // The write is begun while the old file is still in place, and the old text is kept apart from
  // the issued keys.
  auto pending = PendingWrite::Begin(path);
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(WriteRegistration(*pending, path, cfg).ok());
  // The three keys are replaced where they stand, so the order, the comment and the other sections
  // are unchanged. The last line gains the newline it lacked.
  EXPECT_EQ(ReadAll(path),
            "# my notes\n"
            "api_endpoint: http://new/api\n"
            "token: \"new: token\"\n"
            "tokens_note: keep\n"
            "docker:\n  enabled: false\n"
            "services:\n  - name: web\n    type: http\n    endpoint: http://localhost/\n"
            "lab_id: lab-2\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The rewritten file keeps its narrower mode, so it is not widened to the 0640 of a new one.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto back = Load(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->token, "new: token");
  EXPECT_EQ(back->services.size(), 1u);
  EXPECT_FALSE(back->docker.enabled);

  // Keys the file lacks are added; without a file it is a fresh one.
  EXPECT_EQ(UpdateRegistration("interval: 30s", cfg),
            "interval: 30s\napi_endpoint: http://new/api\nlab_id: lab-2\ntoken: \"new: token\"\n");
  // No file exists at this path, so the result is the full template from Render. The update just
  // above differs: it only appends the three issued keys to the text it was given, after adding
  // the newline that was missing.
  const std::string fresh = dir.Join("fresh.yaml");
  auto fresh_pending = PendingWrite::Begin(fresh);
  ASSERT_TRUE(fresh_pending.ok());
  ASSERT_TRUE(WriteRegistration(*fresh_pending, fresh, cfg).ok());
  EXPECT_EQ(ReadAll(fresh), Render(cfg));
}

}  // namespace
}  // namespace rookvale::config
