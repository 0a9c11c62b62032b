// Real journal files for tests: entries in the journal's export format,
// written by systemd-journal-remote into a directory of the test's own, one
// new file per call, so that the journal library reads exactly what the
// system's journal daemon would have written. Every entry of one
// JournalFiles belongs to a boot of its own and is stamped at a base moment
// (a fixed one unless the test gives another) plus its sequence number in
// microseconds.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace rookvale::testing {

inline constexpr const char* kJournalRemote = "/lib/systemd/systemd-journal-remote";

struct JournalRecord {
  std::string message;  // no MESSAGE field when empty
  std::string priority = "3";
  std::string unit;
  std::string identifier;  // SYSLOG_IDENTIFIER; none when empty
  std::string container;   // CONTAINER_ID_FULL (Docker's journald driver); none when empty
};

class JournalFiles {
 public:
  // 2026-05-15T13:11:03Z, the default moment the first entry follows.
  static constexpr std::int64_t kBaseMicros = 1778850663000000;

  static bool Available() { return std::filesystem::exists(kJournalRemote); }

  explicit JournalFiles(std::int64_t base_micros = kBaseMicros) : base_micros_(base_micros) {
    std::random_device random;
    boot_id_ = fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
  }

  const std::string& dir() const { return dir_.path(); }
  WallTime Base() const {
    return WallTime(
        std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(base_micros_)));
  }
  // The stamp text of the n-th entry written (from 1).
  std::string Stamp(int n) const { return FormatUtcRfc3339(Base() + std::chrono::microseconds(n)); }

  // Writes the records into a new journal file and returns its path.
  std::string Write(const std::vector<JournalRecord>& records) {
    std::string exported;
    for (const JournalRecord& r : records) {
      ++seq_;
      exported += Field("__REALTIME_TIMESTAMP", std::to_string(base_micros_ + seq_)) +
                  Field("__MONOTONIC_TIMESTAMP", std::to_string(seq_)) +
                  Field("_BOOT_ID", boot_id_) + Field("PRIORITY", r.priority);
      if (!r.message.empty()) exported += Field("MESSAGE", r.message);
      if (!r.unit.empty()) exported += Field("_SYSTEMD_UNIT", r.unit);
      if (!r.identifier.empty()) exported += Field("SYSLOG_IDENTIFIER", r.identifier);
      if (!r.container.empty()) exported += Field("CONTAINER_ID_FULL", r.container);
      exported += "\n";
    }
    const std::string input = scratch_.Write("export", exported);
    const std::string file = dir_.Join(fmt::format("test-{}.journal", ++files_));
    RunOutput made = RunCommand(Context(), {kJournalRemote, {"--output=" + file, input}});
    EXPECT_FALSE(made.error) << made.error->Message();
    return file;
  }

  // The number of entries written so far.
  int written() const { return seq_; }

 private:
  // One export-format field; binary form for data that the text form cannot
  // carry.
  static std::string Field(const std::string& name, const std::string& value) {
    bool binary = value.find('\n') != std::string::npos || value.size() > 200;
    for (unsigned char c : value) binary = binary || c < 0x20 || c >= 0x80;
    if (!binary) return name + "=" + value + "\n";
    std::string out = name + "\n";
    std::uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out + value + "\n";
  }

  std::int64_t base_micros_;
  TempDir dir_, scratch_;
  std::string boot_id_;
  int seq_ = 0;
  int files_ = 0;
};

}  // namespace rookvale::testing
