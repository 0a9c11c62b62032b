/*
 * Feeds ReadTemperatures a sysfs tree, either the stored fixture or one written into a temporary
 * directory, and checks the keys, values and error that come back. Each such test points
 * HostPaths::sys at its tree and builds a HostFs from it. Between them they fix which source wins:
 * inputs directly in a hwmon directory, then those in its device subdirectory, then the thermal
 * zones. Readings and error are checked together, because one bad sensor must not cost the good
 * ones.
 */
#include "host/temperatures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixture.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

std::vector<std::string> Keys(const TempReadings& t) {
  std::vector<std::string> keys;
  for (const TempReading& r : t.readings) keys.push_back(r.key);
  return keys;
}

TEST(Temperatures, FixtureHwmonInByteOrder) {
  HostPaths paths;
  paths.sys = rookvale::testing::FixturePath("host/sys");
  HostFs fs(paths);
  TempReadings t = ReadTemperatures(fs);
  EXPECT_FALSE(t.error);
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"acpitz", "coretemp_package_id_0", "coretemp_core_0",
                                               "nvme_composite", "amdgpu_edge"}));
  ASSERT_EQ(t.readings.size(), 5u);
  EXPECT_EQ(t.readings[0].temperature, 27.8);
  EXPECT_EQ(t.readings[0].high, 0);
  EXPECT_EQ(t.readings[2].high, 84);
  // A limit that does not parse stays 0 and, as the unset error above shows, is not reported as a
  // failed sensor.
  EXPECT_EQ(t.readings[2].critical, 0);  // "n/a" is not a number
  EXPECT_EQ(t.readings[3].critical, 84.85);
}

TEST(Temperatures, FailedSensorIsSkippedAndReported) {
  TempDir dir;
  HostPaths paths;
  paths.sys = dir.path();
  HostFs fs(paths);
  dir.Write("class/hwmon/hwmon0/name", "good\n");
  dir.Write("class/hwmon/hwmon0/temp1_input", "40000\n");
  dir.Write("class/hwmon/hwmon0/temp2_input", "garbage\n");
  // The input itself is good, but without a name there is no key to file it under, so the reading
  // is dropped and the missing name reported.
  dir.Write("class/hwmon/hwmon1/temp1_input", "41000\n");  // no name file
  TempReadings t = ReadTemperatures(fs);
  EXPECT_EQ(Keys(t), std::vector<std::string>{"good"});
  ASSERT_TRUE(t.error);
  EXPECT_NE(t.error->Message().find("temp2_input"), std::string::npos);
  EXPECT_NE(t.error->Message().find("hwmon1/name"), std::string::npos);
}

TEST(Temperatures, DeviceSubdirectoryWhenNoDirectInput) {
  TempDir dir;
  HostPaths paths;
  paths.sys = dir.path();
  HostFs fs(paths);
  // The two names differ so that the key shows which was used.
  dir.Write("class/hwmon/hwmon0/name", "ignored\n");
  dir.Write("class/hwmon/hwmon0/device/name", "it8728\n");
  dir.Write("class/hwmon/hwmon0/device/temp3_input", "30000\n");
  dir.Write("class/thermal/thermal_zone0/type", "acpitz\n");
  dir.Write("class/thermal/thermal_zone0/temp", "50000\n");
  EXPECT_EQ(Keys(ReadTemperatures(fs)), std::vector<std::string>{"it8728"});
}

TEST(Temperatures, ThermalZonesWhenNoHwmonInput) {
  TempDir dir;
  HostPaths paths;
  paths.sys = dir.path();
  HostFs fs(paths);
  // A name without any input does not count as a sensor, so the zones are read.
  dir.Write("class/hwmon/hwmon0/name", "nothing\n");
  dir.Write("class/thermal/thermal_zone0/type", " acpitz\n");
  dir.Write("class/thermal/thermal_zone0/temp", "27800\n");
  dir.Write("class/thermal/thermal_zone10/type", "x86_pkg_temp\n");
  dir.Write("class/thermal/thermal_zone10/temp", "-5000\n");
  dir.Write("class/thermal/thermal_zone2/type", "pch\n");
  dir.Write("class/thermal/thermal_zone2/temp", "41.5\n");  // not whole: skipped
  dir.Write("class/thermal/cooling_device0/type", "Fan\n");
  TempReadings t = ReadTemperatures(fs);
  ASSERT_EQ(Keys(t), (std::vector<std::string>{"acpitz", "x86_pkg_temp"}));
  // Inputs are thousandths of a degree: -5000 gives -5, sign kept.
  EXPECT_EQ(t.readings[1].temperature, -5);
  EXPECT_TRUE(t.error);
}

TEST(Temperatures, NoSensorsAtAll) {
  TempDir dir;
  HostPaths paths;
  paths.sys = dir.path();
  HostFs fs(paths);
  TempReadings t = ReadTemperatures(fs);
  EXPECT_TRUE(t.readings.empty());
  EXPECT_FALSE(t.error);
}

// The ends are trimmed before inner spaces become underscores; otherwise "  Core 0 \n" would not
// end up as plain "core_0".
TEST(Temperatures, Labels) {
  EXPECT_EQ(NormalizeLabel("  Core 0 \n"), "core_0");
  EXPECT_EQ(NormalizeLabel("Package id 0"), "package_id_0");
  EXPECT_EQ(NormalizeLabel("\n"), "");
}

}  // namespace
}  // namespace rookvale::host
