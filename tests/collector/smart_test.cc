#include "collector/smart.h"

#include <gtest/gtest.h>

#include <chrono>

#include "collector/hw_fake_tools.h"
#include "support/fixture.h"
#include "support/json_writer.h"
#include "support/look_path.h"
#include "support/process.h"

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

std::string Json(const JsonMarshaler& v) { return *Marshal(&v); }

std::shared_ptr<const SmartMetrics> CollectSmart(SmartCollector& c) {
  Result<Metrics> m = c.Collect(Context());
  EXPECT_TRUE(m.ok());
  return std::dynamic_pointer_cast<const SmartMetrics>(*m);
}

TEST(ReadSmartReport, Fields) {
  struct Case {
    const char* name;
    const char* report;
    const char* want;  // the record of /dev/x after reading
  };
  const Case cases[] = {
      {"ata",
       R"({"model_name":"ST4000","serial_number":"ABCD1234567890","smart_status":{"passed":true},
           "temperature":{"current":31},"power_on_time":{"hours":12034.9},
           "ata_smart_attributes":{"table":[{"id":5,"raw":{"value":8}},{"id":9,"raw":{"value":77}},
                                            {"id":197,"raw":{"value":2}}]}})",
       R"({"device":"/dev/x","model":"ST4000","serial":"...567890","healthy":true,)"
       R"("temperature_c":31,"power_on_hours":12034,"reallocated_sector_ct":8,"pending_sector_ct":2})"},
      {"failing health", R"({"smart_status":{"passed":false}})",
       R"({"device":"/dev/x","healthy":false})"},
      {"no smart_status stays healthy", R"({"model_name":"M"})",
       R"({"device":"/dev/x","model":"M","healthy":true})"},
      {"six-byte serial whole", R"({"serial_number":"ABC123"})",
       R"({"device":"/dev/x","serial":"ABC123","healthy":true})"},
      {"seven-byte serial shortened", R"({"serial_number":"ABC1234"})",
       R"({"device":"/dev/x","serial":"...BC1234","healthy":true})"},
      {"last occurrence of an id wins",
       R"({"ata_smart_attributes":{"table":[{"id":5,"raw":{"value":1}},{"id":197,"raw":{"value":4}},
                                            {"id":5,"raw":{"value":9}},{"id":197,"raw":{"value":0}}]}})",
       R"({"device":"/dev/x","healthy":true,"reallocated_sector_ct":9})"},
      {"table without 5 and 197",
       R"({"ata_smart_attributes":{"table":[{"id":9,"raw":{"value":5}},"junk",{"raw":{"value":3}}]}})",
       R"({"device":"/dev/x","healthy":true})"},
      {"raw that is not an object counts 0",
       R"({"ata_smart_attributes":{"table":[{"id":197,"raw":{"value":3}},{"id":197,"raw":"3"}]}})",
       R"({"device":"/dev/x","healthy":true})"},
      {"nvme keeps the top-level temperature",
       R"({"temperature":{"current":38},"nvme_smart_health_information_log":{"temperature":40,"media_errors":3},
           "ata_smart_attributes":{"table":[{"id":5,"raw":{"value":8}}]}})",
       R"({"device":"/dev/x","healthy":true,"temperature_c":38,"reallocated_sector_ct":3})"},
      {"nvme log temperature as fallback",
       R"({"nvme_smart_health_information_log":{"temperature":40,"media_errors":0}})",
       R"({"device":"/dev/x","healthy":true,"temperature_c":40})"},
      {"wrong kinds leave fields alone",
       R"({"model_name":7,"serial_number":null,"smart_status":{"passed":"no"},"temperature":{"current":"hot"},
           "power_on_time":[1],"ata_smart_attributes":{"table":{"id":5}}})",
       R"({"device":"/dev/x","healthy":true})"},
      // A count beyond the integer range saturates instead of being undefined.
      {"huge raw value", R"({"ata_smart_attributes":{"table":[{"id":5,"raw":{"value":1e30}}]}})",
       R"({"device":"/dev/x","healthy":true,"reallocated_sector_ct":9223372036854775807})"},
  };
  for (const Case& c : cases) {
    Result<JsonValue> report = ParseSmartReport(c.report);
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().Message();
    DiskHealth disk;
    disk.device = "/dev/x";
    ReadSmartReport(*report, disk);
    EXPECT_EQ(Json(disk), c.want) << c.name;
  }
}

TEST(ParseSmartScan, Documents) {
  struct Case {
    const char* out;
    const char* want;  // "name/type;..." or "error"
  };
  const Case cases[] = {
      {R"({"devices":[{"name":"/dev/sda","info_name":"/dev/sda [SAT]","type":"sat"},{"name":"/dev/sdb"}]})",
       "/dev/sda/sat;/dev/sdb/;"},
      {R"({"json_format_version":[1,0]})", ""},
      {"null", ""},
      {"", "error"},
      {"not json", "error"},
      {"[]", "error"},
      {R"({"devices":{}})", "error"},
      {R"({"devices":[{"name":5}]})", "error"},
      {R"({"devices":[]} trailing)", "error"},
  };
  for (const Case& c : cases) {
    Result<std::vector<SmartScanEntry>> got = ParseSmartScan(c.out);
    std::string text;
    if (!got) {
      text = "error";
    } else {
      for (const SmartScanEntry& e : *got) text += e.name + "/" + e.type + ";";
    }
    EXPECT_EQ(text, c.want) << c.out;
  }
  EXPECT_FALSE(ParseSmartReport("[1]").ok());
  EXPECT_FALSE(ParseSmartReport("").ok());
}

TEST(SmartCollector, CollectsFixtureDisks) {
  FakeTools tools(HwFixture("cases/full"));
  auto smart = NewSmart();
  EXPECT_EQ(smart->Name(), "smart");
  Result<Metrics> m = smart->Collect(Context());
  ASSERT_TRUE(m.ok());
  ExpectGolden("smart.json", *Marshal(m->get()));
  // sdb and sdc are retried as SAT; sg0 is not a /dev/sd* disk and is not.
  // Every disk but the NVMe one is asked not to be woken.
  const std::vector<std::string> calls = {
      "smartctl --scan -j",
      "smartctl -a -j -n standby,3 -d sat /dev/sda",
      "smartctl -a -j -d nvme /dev/nvme0",
      "smartctl -a -j -n standby,3 -d scsi /dev/sdb",
      "smartctl -a -j -n standby,3 -d sat /dev/sdb",
      "smartctl -a -j -n standby,3 -d scsi /dev/sdc",
      "smartctl -a -j -n standby,3 -d sat /dev/sdc",
      "smartctl -a -j -n standby,3 -d scsi /dev/sg0",
      "smartctl -a -j -n standby,3 -d sat /dev/sdd",
  };
  EXPECT_EQ(tools.Calls(), calls);
}

// smartctl's exit status bits 0 (the command line did not parse) and 1 (the
// device could not be opened) mean there is no reading, whatever JSON came
// with them; SCSI disks name their model in other keys, and one whose
// report says SMART is unavailable carries that as its error. Outputs in
// the shapes smartctl 7.3 prints.
TEST(SmartCollector, UnreadableDisksCarryAnErrorAndScsiModels) {
  FakeTools tools(HwFixture("cases/unreadable"));
  Result<Metrics> m = NewSmart()->Collect(Context());
  ASSERT_TRUE(m.ok());
  ExpectGolden("smart_unreadable.json", *Marshal(m->get()));
}

// A disk in standby or sleep is left so: smartctl's power-mode check stops
// before it spins up. The disk is reported with its last reading taken
// while awake, or, with none yet, with an error saying so. Readings of disks
// that left the scan are dropped. NVMe drives get no power-mode check.
// Outputs: hw/cases/asleep, whose README line says how each was made.
TEST(SmartCollector, LeavesSleepingDisksAsleep) {
  TempDir dir;
  for (const char* f : {"sda_awake.json", "sda_standby.json", "sdb_sleep.json"}) {
    dir.Write(f, ReadAll(HwFixture(std::string("cases/asleep/") + f)));
  }
  dir.Write("nvme0.json", ReadAll(HwFixture("cases/full/nvme0.json")));
  dir.Write("all.json",
            R"({"devices":[{"name":"/dev/sda","type":"sat"},)"
            R"({"name":"/dev/sdb","type":"sat"},{"name":"/dev/nvme0","type":"nvme"}]})");
  dir.Write("no_sda.json", R"({"devices":[{"name":"/dev/sdb","type":"sat"}]})");
  FakeTools tools(dir.path());
  auto smart = NewSmart(kShortRunLimit);
  auto cycle = [&](const char* scan, bool sda_awake) {
    WriteCases(dir, "smartctl",
               {{"--scan -j", scan, 0},
                {"-a -j -n standby,3 -d sat /dev/sda",
                 sda_awake ? "sda_awake.json" : "sda_standby.json", sda_awake ? 0 : 3},
                {"-a -j -n standby,3 -d sat /dev/sdb", "sdb_sleep.json", 3},
                {"-a -j -d nvme /dev/nvme0", "nvme0.json", 0}});
    auto m = CollectSmart(*smart);
    std::vector<std::string> disks;
    if (m != nullptr) {
      for (const DiskHealth& d : m->devices) disks.push_back(Json(d));
    }
    return disks;
  };
  const std::string sda_awake =
      R"({"device":"/dev/sda","model":"WDC WD40EFRX-68N32N0","serial":"...234567","type":"sat",)"
      R"("healthy":true,"temperature_c":34,"power_on_hours":21087})";
  const std::string sda_asleep =
      R"({"device":"/dev/sda","type":"sat","healthy":true,)"
      R"("error":"disk is asleep (STANDBY mode) and was not woken to read it"})";
  const std::string sdb_asleep =
      R"({"device":"/dev/sdb","type":"sat","healthy":true,)"
      R"("error":"disk is asleep (SLEEP mode) and was not woken to read it"})";

  const std::vector<std::string> awake = cycle("all.json", true);
  ASSERT_EQ(awake.size(), 3u);
  EXPECT_EQ(awake[0], sda_awake);
  EXPECT_EQ(awake[1], sdb_asleep);
  EXPECT_EQ(cycle("all.json", false), (std::vector<std::string>{sda_awake, sdb_asleep, awake[2]}));
  EXPECT_EQ(cycle("no_sda.json", false), std::vector<std::string>{sdb_asleep});
  EXPECT_EQ(cycle("all.json", false), (std::vector<std::string>{sda_asleep, sdb_asleep, awake[2]}));
  for (const std::string& call : tools.Calls()) {
    if (call.find("nvme") != std::string::npos) {
      EXPECT_EQ(call.find(" -n "), std::string::npos) << call;
    }
  }
}

TEST(SmartCollector, MissingTool) {
  std::unique_ptr<SmartCollector> smart;
  {
    EmptyPath path;
    smart = NewSmart();
  }
  Result<Metrics> m = smart->Collect(Context());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*Marshal(m->get()), R"({"devices":[],"error":"smartctl not installed"})");
}

TEST(SmartCollector, ScanFailures) {
  struct Case {
    const char* output;
    int status;
    const char* want_error;  // prefix
  };
  const Case cases[] = {
      {"-", 9, "scan failed: exit status 9"},
      {"HANG", 0, "scan failed: signal: killed"},
      {"bad.json", 0, "scan parse: "},
      {"empty.json", 0, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteCases(dir, "smartctl", {{"--scan -j", c.output, c.status}});
    dir.Write("bad.json", "{\"devices\": [");
    dir.Write("empty.json", R"({"json_format_version":[1,0]})");
    FakeTools tools(dir.path());
    auto smart = NewSmart(kShortRunLimit);
    auto m = CollectSmart(*smart);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->devices.empty()) << c.output;
    EXPECT_TRUE(m->error.starts_with(c.want_error)) << m->error;
    if (*c.want_error == '\0') {
      EXPECT_EQ(m->error, "");
    }
    EXPECT_EQ(tools.Calls().size(), 1u);  // no disk queried
  }
}

TEST(SmartCollector, DiskFailuresDoNotStopOtherDisks) {
  TempDir dir;
  dir.Write("scan.json", R"({"devices":[{"name":"/dev/sda"},{"name":"/dev/sdb","type":"sat"},
                                        {"name":"/dev/sdc","type":"sat"},{"name":"/dev/sdd","type":"scsi"},
                                        {"name":"/dev/sde","type":"sat"}]})");
  dir.Write("ok.json", R"({"model_name":"Good","smart_status":{"passed":true}})");
  dir.Write("noise.txt", "smartctl: open device failed\n");
  dir.Write("noscsi.json", R"({"model_name":"Bridge"})");
  WriteCases(dir, "smartctl",
             {{"--scan -j", "scan.json", 0},
              {"-a -j -n standby,3 /dev/sda", "ok.json", 0},      // no type: no -d
              {"-a -j -n standby,3 -d sat /dev/sdb", "HANG", 0},  // killed at the limit
              {"-a -j -n standby,3 -d sat /dev/sdc", "noise.txt", 0},
              {"-a -j -n standby,3 -d scsi /dev/sdd", "noscsi.json", 0},
              {"-a -j -n standby,3 -d sat /dev/sdd", "HANG", 0},  // the retry shares the limit
              {"-a -j -n standby,3 -d sat /dev/sde", "ok.json", 4}});
  FakeTools tools(dir.path());
  auto smart = NewSmart(kShortRunLimit);
  auto m = CollectSmart(*smart);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->devices.size(), 5u);
  EXPECT_EQ(Json(m->devices[0]), R"({"device":"/dev/sda","model":"Good","healthy":true})");
  EXPECT_EQ(
      Json(m->devices[1]),
      R"({"device":"/dev/sdb","type":"sat","healthy":true,"error":"smartctl failed: signal: killed"})");
  EXPECT_TRUE(m->devices[2].error.starts_with("parse: ")) << m->devices[2].error;
  EXPECT_EQ(m->devices[2].model, "");
  // A failed retry is not recorded: the first report stands.
  EXPECT_EQ(Json(m->devices[3]),
            R"({"device":"/dev/sdd","model":"Bridge","type":"scsi","healthy":true})");
  // A complete report wins over an exit status that flags the disk's own
  // trouble (bit 2 and up).
  EXPECT_EQ(Json(m->devices[4]),
            R"({"device":"/dev/sde","model":"Good","type":"sat","healthy":true})");
  EXPECT_EQ(m->error, "");
}

// Whatever a real smartctl prints on this machine, the collector must turn
// it into an object that can be written; nothing about the disks is checked.
// On this machine, whatever its disks: the collector reports exactly the
// devices smartctl's own scan lists, in its order, each with its scan type.
TEST(SmartCollector, RealScanListsWhatSmartctlLists) {
  auto path = LookPath("smartctl");
  if (!path) GTEST_SKIP() << "smartctl is not installed";
  const RunOutput direct = RunCommand(Context(), Command{*path, {"--scan", "-j"}});
  ASSERT_FALSE(direct.error) << direct.error->Message();
  auto scan = ParseSmartScan(direct.out);
  ASSERT_TRUE(scan.ok()) << scan.error().Message();
  std::vector<std::string> want;
  for (const SmartScanEntry& e : *scan) want.push_back(e.name + " " + e.type);

  Result<Metrics> m = NewSmart()->Collect(Context());
  ASSERT_TRUE(m.ok());
  const auto* smart = dynamic_cast<const SmartMetrics*>(m->get());
  ASSERT_NE(smart, nullptr);
  EXPECT_EQ(smart->error, "");
  std::vector<std::string> got;
  for (const DiskHealth& d : smart->devices) got.push_back(d.device + " " + d.type);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace rookvale::collector
