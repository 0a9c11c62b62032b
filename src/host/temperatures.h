// Temperature sensors from the hwmon class in sysfs, or, on hosts without
// any hwmon temperature input, from the thermal zones. Sensors come in byte
// order of their paths (hwmon10 between hwmon1 and hwmon2). A sensor that
// cannot be read is skipped, and the reading as a whole then also carries
// an error naming every such sensor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_fs.h"
#include "support/error.h"

namespace rookvale::host {

struct TempReading {
  std::string key;         // device name, "_" and the label when there is one
  double temperature = 0;  // degrees Celsius
  double high = 0;         // 0 when the sensor has no maximum
  double critical = 0;     // 0 when the sensor has no critical threshold
};

struct TempReadings {
  std::vector<TempReading> readings;
  // Set when at least one sensor failed; the readings are then incomplete.
  std::optional<Error> error;
};

// "Core 0\n" gives "core_0".
std::string NormalizeLabel(std::string_view label);

// A sysfs millidegree value in degrees; nullopt when it is not a number.
std::optional<double> ParseMillidegrees(std::string_view text);

TempReadings ReadTemperatures(HostFs& fs);

}  // namespace rookvale::host
