/*
 * Builds the storage pool report from the text zpool prints. Collect runs one listing, ParseLine
 * turns a row into a ZfsPool, and AddScrubInfo runs a status report for that pool, which
 * ReadPoolStatus and ReadScanLine read into the same record. A failed listing gives a ZfsMetrics
 * with an error text and no pools, while a failed status report leaves the pool in the list with
 * what its row said. Numbers that cannot be read become 0.
 */
#include "collector/zfs.h"

#include <utility>

#include "support/text.h"

namespace rookvale::collector {
namespace {

// ParseLine refuses rows with fewer fields, which keeps the column indexes below, up to 9, in
// bounds.
constexpr std::size_t kListFields = 10;
constexpr std::size_t kDeviceRowFields = 5;

// The columns of `zpool list -Hp` in the tool's default order.
constexpr std::size_t kColName = 0;
constexpr std::size_t kColSize = 1;
constexpr std::size_t kColAlloc = 2;
constexpr std::size_t kColFree = 3;
constexpr std::size_t kColFrag = 6;
constexpr std::size_t kColHealth = 9;

void ReadScanLine(std::string_view line, ZfsPool& pool) {
  // From "scrub repaired 0B in 00:00:12 with 3 errors on DATE" the text after " on " becomes
  // last_scrub and the word after "with " becomes scrub_errors, here 3. The two are looked up
  // separately, so one can be missing without losing the other.
  if (line.find("scrub repaired") != std::string_view::npos) {
    if (const std::size_t on = line.find(" on "); on != std::string_view::npos) {
      pool.last_scrub = std::string(TrimSpace(line.substr(on + 4)));
    }
    if (const std::size_t with = line.find("with "); with != std::string_view::npos) {
      const std::string_view rest = line.substr(with + 5);
      if (const std::size_t blank = rest.find(' '); blank != std::string_view::npos) {
        pool.scrub_errors = ParseInt(rest.substr(0, blank)).value_or(0);
      }
    }
  } else if (line.find("scrub in progress") != std::string_view::npos) {
    pool.last_scrub = "in progress";
  } else if (line.find("none requested") != std::string_view::npos) {
    pool.last_scrub = "never";
  }
  // A resilver, a cancelled scrub or any other wording says nothing about
  // the last scrub.
}

}  // namespace

void ZfsPool::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "name", name);
  WriteJsonField(w, "health", health);
  WriteJsonField(w, "size_bytes", size_bytes);
  WriteJsonField(w, "used_bytes", used_bytes);
  WriteJsonField(w, "free_bytes", free_bytes);
  WriteJsonField(w, "used_percent", used_percent);
  WriteJsonField(w, "fragmentation", fragmentation);
  WriteJsonField(w, "last_scrub", last_scrub);
  WriteJsonField(w, "scrub_errors", scrub_errors);
  WriteJsonField(w, "read_errors", read_errors);
  WriteJsonField(w, "write_errors", write_errors);
  WriteJsonField(w, "cksum_errors", cksum_errors);
  w.EndObject();
}

void ZfsMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "pools", pools);
  // Present only after a failed listing; pools is written either way, so an empty list without
  // this key means that zpool listed no pool that could be read.
  if (!error.empty()) WriteJsonField(w, "error", error);
  w.EndObject();
}

ZfsCollector::ZfsCollector(Tool zpool) : zpool_(std::move(zpool)) {}

std::unique_ptr<ZfsCollector> NewZfs(Context::Clock::duration run_limit) {
  return std::make_unique<ZfsCollector>(Tool::Find("zpool", run_limit));
}

Result<Metrics> ZfsCollector::Collect(const Context& ctx) {
  auto metrics = std::make_shared<ZfsMetrics>();
  const ToolOutput list = zpool_.Run(ctx, {"list", "-Hp"});
  // Tested before the general failure below, which would also match and give the other message.
  if (list.failure && list.failure->kind == ToolFailure::kNotInstalled) {
    metrics->error = "zpool not installed";
    return Metrics(metrics);
  }
  if (list.failure) {
    metrics->error = "zpool list failed: " + list.failure->error.Message();
    return Metrics(metrics);
  }
  for (std::string_view line : SplitAll(TrimSpace(list.out), "\n")) {
    // SplitAll gives one empty piece for empty output, so a host without pools passes through here
    // and ends with an empty list and no error.
    if (line.empty()) continue;
    ZfsPool pool = ParseLine(line);
    // A short row comes back without a name; dropping it here also avoids asking for the status of
    // a pool with an empty name.
    if (pool.name.empty()) continue;
    // Each status report gets the cycle's context and a limit of its own.
    AddScrubInfo(ctx, pool);
    metrics->pools.push_back(std::move(pool));
  }
  return Metrics(metrics);
}

ZfsPool ZfsCollector::ParseLine(std::string_view line) {
  const std::vector<std::string_view> f = AllFields(line);
  ZfsPool pool;
  if (f.size() < kListFields) return pool;
  pool.name = std::string(f[kColName]);
  pool.size_bytes = ParseInt(f[kColSize]).value_or(0);
  pool.used_bytes = ParseInt(f[kColAlloc]).value_or(0);
  pool.free_bytes = ParseInt(f[kColFree]).value_or(0);
  std::string_view frag = f[kColFrag];
  // Takes the column with or without its percent sign, so "12%" and "12" both give 12.
  if (frag.ends_with('%')) frag.remove_suffix(1);
  pool.fragmentation = ParseInt(frag).value_or(0);
  pool.health = std::string(f[kColHealth]);
  // Guards the division, as an unreadable size counts as 0; used_percent then stays 0. Both sides
  // are made double first, since 250 / 1000 in integers would be 0 instead of 25 percent.
  if (pool.size_bytes > 0) {
    pool.used_percent =
        static_cast<double>(pool.used_bytes) / static_cast<double>(pool.size_bytes) * 100;
  }
  return pool;
}

void ZfsCollector::AddScrubInfo(const Context& ctx, ZfsPool& pool) const {
  const ToolOutput status = zpool_.Run(ctx, {"status", pool.name});
  if (status.failure) return;
  ReadPoolStatus(status.out, pool);
}

void ZfsCollector::ReadPoolStatus(std::string_view report, ZfsPool& pool) {
  const std::vector<std::string_view> lines = SplitAll(report, "\n");
  // The pool's own row of the device table (name, state, read, write,
  // cksum) comes before its member devices' rows.
  for (std::string_view line : lines) {
    const std::vector<std::string_view> f = AllFields(line);
    // The size test must come first, as it makes f[0] to f[4] valid. The whole first field is
    // compared, so "tank2" is not taken for "tank".
    if (f.size() < kDeviceRowFields || f[0] != pool.name) continue;
    pool.read_errors = ParseInt(f[2]).value_or(0);
    pool.write_errors = ParseInt(f[3]).value_or(0);
    pool.cksum_errors = ParseInt(f[4]).value_or(0);
    break;
  }
  // A second pass of its own, so the scan line is read even when no device row matched, and
  // wherever it stands in the report.
  for (std::string_view line : lines) {
    line = TrimSpace(line);
    if (!line.starts_with("scan:")) continue;
    ReadScanLine(line, pool);
    break;
  }
}

}  // namespace rookvale::collector
