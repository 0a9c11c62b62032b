/*
 * Checks how the ZFS collector turns zpool output into JSON, first through its two parsers on
 * literal text and then in whole runs against a scripted zpool. A run lists the pools once, then
 * asks for the status of each pool the listing gave and merges the two. A failed listing ends up
 * as an error text in the JSON, while a failed status run only leaves that pool with its listing
 * values. The fake tools have to be set up before NewZfs, because the tool is looked up there.
 */
#include "collector/zfs.h"

#include <gtest/gtest.h>

#include <chrono>

#include "collector/hw_fake_tools.h"
#include "support/fixture.h"
#include "support/json_writer.h"

namespace rookvale::collector {
namespace {

using rookvale::testing::EmptyPath;
using rookvale::testing::ExpectGolden;
using rookvale::testing::FakeTools;
using rookvale::testing::HwFixture;
using rookvale::testing::kShortRunLimit;
using rookvale::testing::ReadAll;
using rookvale::testing::TempDir;
using rookvale::testing::WriteCases;

// Collect has to succeed even when zpool is missing or fails, since such failures are reported
// inside the JSON.
std::string CollectJson(ZfsCollector& c) {
  Result<Metrics> m = c.Collect(Context());
  EXPECT_TRUE(m.ok());
  return *Marshal(m->get());
}

// Comparing the whole object also covers the scrub and error fields, which a listing line cannot
// fill and which must stay empty or 0.
std::string PoolJson(const ZfsPool& p) { return *Marshal(&p); }

TEST(ZfsParseLine, Lines) {
  struct Case {
    const char* line;
    const char* want;  // pool JSON, or "" for a line that is not a pool
  };
  // A line needs ten fields, up to the health word: the second row has exactly ten and is taken,
  // "half" has nine and is not. Fields split at spaces as well as tabs, "12%" reads as 12, and "-"
  // reads as 0.
  const Case cases[] = {
      {"tank\t400\t100\t300\t-\t-\t12\t25\t1.00x\tONLINE\t-",
       R"({"name":"tank","health":"ONLINE","size_bytes":400,"used_bytes":100,"free_bytes":300,)"
       R"("used_percent":25,"fragmentation":12,"last_scrub":"","scrub_errors":0,"read_errors":0,)"
       R"("write_errors":0,"cksum_errors":0})"},
      {"tank 400 100 300 - - 12% 25 1.00x DEGRADED",
       R"({"name":"tank","health":"DEGRADED","size_bytes":400,"used_bytes":100,"free_bytes":300,)"
       R"("used_percent":25,"fragmentation":12,"last_scrub":"","scrub_errors":0,"read_errors":0,)"
       R"("write_errors":0,"cksum_errors":0})"},
      {"new\t-\t-\t-\t-\t-\t-\t-\t-\tFAULTED\t-",
       R"({"name":"new","health":"FAULTED","size_bytes":0,"used_bytes":0,"free_bytes":0,)"
       R"("used_percent":0,"fragmentation":0,"last_scrub":"","scrub_errors":0,"read_errors":0,)"
       R"("write_errors":0,"cksum_errors":0})"},
      {"half\t1\t2\t3\t-\t-\t4\t5\t1.00", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // An empty name is how ParseLine says that the line is not a pool.
    const ZfsPool pool = ZfsCollector::ParseLine(c.line);
    EXPECT_EQ(pool.name.empty() ? "" : PoolJson(pool), c.want) << c.line;
  }
}

TEST(ZfsReadPoolStatus, ScanLineAndDeviceRow) {
  struct Case {
    const char* report;
    const char* last_scrub;
    std::int64_t scrub_errors;
  };
  // The numbers tell which row was read: 0, 1, 2 belong to the pool, 7 to a member disk, and 9 to
  // a later row with the pool's name.
  const std::string rows =
      "config:\n\n\tNAME        STATE     READ WRITE CKSUM\n"
      "\ttank        ONLINE       0     1     2\n"
      "\t  sda       ONLINE       7     7     7\n"
      "\ttank        ONLINE       9     9     9\n";
  // The date is taken only from a finished scrub, without the trailing carriage return. A resilver
  // or a cancelled scrub leaves last_scrub empty, which is distinct from "never" for a pool with
  // no scan requested.
  const Case cases[] = {
      {"  scan: scrub repaired 0B in 00:00:04 with 0 errors on Sun Mar 10 00:24:05 2024\n",
       "Sun Mar 10 00:24:05 2024", 0},
      {"  scan: scrub repaired 0B in 00:00:04 with 3 errors on Sun Mar 10 00:24:05 2024\r\n",
       "Sun Mar 10 00:24:05 2024", 3},
      {"scan: scrub in progress since Sun Mar 10 00:00:01 2024\n", "in progress", 0},
      {"  scan: none requested\n", "never", 0},
      {"  scan: resilvered 1.2G in 00:01:00 with 0 errors on Sun Mar 10 2024\n", "", 0},
      {"  scan: scrub canceled on Sun Mar 10 00:24:05 2024\n", "", 0},
      // Only the first scan: line counts.
      {"  scan: none requested\n  scan: scrub in progress\n", "never", 0},
      {"  pool: tank\n state: ONLINE\n", "", 0},
  };
  for (const Case& c : cases) {
    // Each report gets a fresh pool, as ReadPoolStatus writes into the one it is given and an
    // earlier result could pass for this one.
    ZfsPool pool;
    pool.name = "tank";
    ZfsCollector::ReadPoolStatus(c.report, pool);
    EXPECT_EQ(pool.last_scrub, c.last_scrub) << c.report;
    EXPECT_EQ(pool.scrub_errors, c.scrub_errors) << c.report;
  }

  // The pool's own row, first match only; member rows below it are not read.
  ZfsPool pool;
  pool.name = "tank";
  ZfsCollector::ReadPoolStatus(rows, pool);
  EXPECT_EQ(pool.read_errors, 0);
  EXPECT_EQ(pool.write_errors, 1);
  EXPECT_EQ(pool.cksum_errors, 2);

  ZfsPool abbreviated;
  abbreviated.name = "tank";
  // Counters that are not whole numbers, "1.2K" and "-", read as 0 without spoiling the 3 between
  // them.
  ZfsCollector::ReadPoolStatus("\ttank  DEGRADED  1.2K  3  -\n", abbreviated);
  EXPECT_EQ(abbreviated.read_errors, 0);
  EXPECT_EQ(abbreviated.write_errors, 3);
  EXPECT_EQ(abbreviated.cksum_errors, 0);
}

TEST(ZfsCollector, CollectsFixturePools) {
  FakeTools tools(HwFixture("cases/full"));
  auto zfs = NewZfs();
  EXPECT_EQ(zfs->Name(), "zfs");
  ExpectGolden("zfs.json", CollectJson(*zfs));
  // The nine-field line is skipped without a status run; backup's status
  // run fails and the pool keeps its listing values.
  const std::vector<std::string> calls = {"zpool list -Hp", "zpool status tank",
                                          "zpool status backup"};
  EXPECT_EQ(tools.Calls(), calls);
}

TEST(ZfsCollector, MissingTool) {
  // Declared outside the block so that the collector outlives EmptyPath. Collect runs after that
  // scope has ended and must still report what NewZfs found.
  std::unique_ptr<ZfsCollector> zfs;
  {
    EmptyPath path;
    zfs = NewZfs();
  }
  EXPECT_EQ(CollectJson(*zfs), R"({"pools":[],"error":"zpool not installed"})");
}

TEST(ZfsCollector, ListingFailures) {
  struct Case {
    const char* output;
    int status;
    const char* want;
  };
  // HANG makes the fake run until the time limit kills it, hence "signal: killed". A listing of
  // blank lines is no failure: it gives no pools and no error key.
  const Case cases[] = {
      {"-", 9, R"({"pools":[],"error":"zpool list failed: exit status 9"})"},
      {"HANG", 0, R"({"pools":[],"error":"zpool list failed: signal: killed"})"},
      {"blank.txt", 0, R"({"pools":[]})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteCases(dir, "zpool", {{"list -Hp", c.output, c.status}});
    dir.Write("blank.txt", "\n  \n");
    FakeTools tools(dir.path());
    // The short limit keeps the HANG row from taking the normal run time.
    auto zfs = NewZfs(kShortRunLimit);
    EXPECT_EQ(CollectJson(*zfs), c.want);
    EXPECT_EQ(tools.Calls().size(), 1u);  // no status run
  }
}

TEST(ZfsCollector, HungStatusKeepsListingValuesAndGoesOn) {
  TempDir dir;
  dir.Write("list.txt",
            "a\t400\t100\t300\t-\t-\t1\t25\t1.00\tONLINE\t-\n"
            "b\t400\t300\t100\t-\t-\t2\t75\t1.00\tONLINE\t-\n");
  // The values "never" and 5 can only come from this report, so they prove that pool b was still
  // queried after the status run for a was killed.
  dir.Write("b.txt", "  scan: none requested\n\tb ONLINE 0 0 5\n");
  WriteCases(dir, "zpool",
             {{"list -Hp", "list.txt", 0}, {"status a", "HANG", 0}, {"status b", "b.txt", 0}});
  FakeTools tools(dir.path());
  auto zfs = NewZfs(kShortRunLimit);
  EXPECT_EQ(
      CollectJson(*zfs),
      R"({"pools":[{"name":"a","health":"ONLINE","size_bytes":400,"used_bytes":100,)"
      R"("free_bytes":300,"used_percent":25,"fragmentation":1,"last_scrub":"","scrub_errors":0,)"
      R"("read_errors":0,"write_errors":0,"cksum_errors":0},{"name":"b","health":"ONLINE",)"
      R"("size_bytes":400,"used_bytes":300,"free_bytes":100,"used_percent":75,"fragmentation":2,)"
      R"("last_scrub":"never","scrub_errors":0,"read_errors":0,"write_errors":0,"cksum_errors":5}]})");
}

}  // namespace
}  // namespace rookvale::collector
