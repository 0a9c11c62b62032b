#include "host/temperatures.h"

#include <algorithm>
#include <optional>

#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

bool Matches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// A directory of sensors: its listing, and the temp*_input files in it.
struct SensorDir {
  std::string path;
  std::vector<std::string> files;  // byte order
  std::vector<std::string> inputs;

  // An optional file (a label, a threshold); nothing when it cannot be
  // read. The listing taken this cycle tells whether it is there, so a
  // sensor without one costs no failed open.
  std::optional<std::string> ReadListed(HostFs& fs, const std::string& file) const {
    if (!std::binary_search(files.begin(), files.end(), file)) return std::nullopt;
    auto text = fs.ReadAttr(path + "/" + file);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
};

// Every <class>/hwmon*/<sub> with temp*_input files, directories then files
// in byte order; dirs is the listing of <class>.
std::vector<SensorDir> FindInputs(const std::string& hwmon_class,
                                  const std::vector<std::string>& dirs, std::string_view sub) {
  std::vector<SensorDir> out;
  for (const std::string& d : dirs) {
    if (!d.starts_with("hwmon")) continue;
    SensorDir dir{hwmon_class + "/" + d, {}, {}};
    if (!sub.empty()) dir.path.append("/").append(sub);
    auto files = ListDir(dir.path);
    if (!files) continue;
    for (const std::string& f : *files) {
      if (Matches(f, "temp", "_input")) dir.inputs.push_back(f);
    }
    if (dir.inputs.empty()) continue;
    dir.files = std::move(*files);
    out.push_back(std::move(dir));
  }
  return out;
}

// The value of an optional threshold file in degrees, 0 when absent or bad.
double Threshold(HostFs& fs, const SensorDir& dir, const std::string& file) {
  auto text = dir.ReadListed(fs, file);
  if (!text) return 0;
  return ParseMillidegrees(*text).value_or(0);
}

class Warnings {
 public:
  void Add(Error e) { list_.push_back(std::move(e)); }
  std::optional<Error> Joined() const {
    if (list_.empty()) return std::nullopt;
    std::string msg;
    for (const Error& e : list_) {
      if (!msg.empty()) msg += "; ";
      msg += e.Message();
    }
    return Errorf("reading temperature sensors: {}", msg);
  }

 private:
  std::vector<Error> list_;
};

void ReadHwmon(const std::vector<SensorDir>& dirs, HostFs& fs, TempReadings& out, Warnings& warn) {
  for (const SensorDir& dir : dirs) {
    // One device name for all the directory's sensors; a failure to read it
    // is each sensor's, as it would be read by each.
    auto name = fs.ReadAttr(dir.path + "/name");
    for (const std::string& file : dir.inputs) {
      if (!name) {
        warn.Add(name.error());
        continue;
      }
      const std::string input = dir.path + "/" + file;
      auto raw = fs.ReadAttr(input);
      if (!raw) {
        warn.Add(raw.error());
        continue;
      }
      auto value = ParseMillidegrees(*raw);
      if (!value) {
        warn.Add(Errorf("invalid temperature in {}", input));
        continue;
      }
      const std::string base = file.substr(0, file.find('_'));
      TempReading r;
      r.key = std::string(TrimSpace(*name));
      if (auto label = dir.ReadListed(fs, base + "_label")) {
        std::string l = NormalizeLabel(*label);
        if (!l.empty()) r.key.append("_").append(l);
      }
      r.temperature = *value;
      r.high = Threshold(fs, dir, base + "_max");
      r.critical = Threshold(fs, dir, base + "_crit");
      out.readings.push_back(std::move(r));
    }
  }
}

void ReadThermalZones(HostFs& fs, TempReadings& out, Warnings& warn) {
  const std::string thermal = fs.Sys("class/thermal");
  auto zones = ListDir(thermal);
  if (!zones) return;
  for (const std::string& z : *zones) {
    if (!z.starts_with("thermal_zone")) continue;
    const std::string dir = thermal + "/" + z;
    auto type = fs.ReadAttr(dir + "/type");
    if (!type) {
      warn.Add(type.error());
      continue;
    }
    auto raw = fs.ReadAttr(dir + "/temp");
    if (!raw) {
      warn.Add(raw.error());
      continue;
    }
    auto milli = ParseInt(TrimSpace(*raw));
    if (!milli) {
      warn.Add(Errorf("invalid temperature in {}/temp", dir));
      continue;
    }
    out.readings.push_back(
        TempReading{std::string(TrimSpace(*type)), static_cast<double>(*milli) / 1000.0});
  }
}

}  // namespace

std::string NormalizeLabel(std::string_view label) {
  std::string out = ToLower(TrimSpace(label));
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

std::optional<double> ParseMillidegrees(std::string_view text) {
  auto v = ParseDouble(TrimSpace(text));
  if (!v) return std::nullopt;
  return *v / 1000.0;
}

TempReadings ReadTemperatures(HostFs& fs) {
  TempReadings out;
  Warnings warn;
  const std::string hwmon = fs.Sys("class/hwmon");
  std::vector<SensorDir> sensors;
  if (auto dirs = ListDir(hwmon)) {
    sensors = FindInputs(hwmon, *dirs, "");
    if (sensors.empty()) sensors = FindInputs(hwmon, *dirs, "device");
  }
  if (!sensors.empty()) {
    ReadHwmon(sensors, fs, out, warn);
  } else {
    ReadThermalZones(fs, out, warn);
  }
  out.error = warn.Joined();
  return out;
}

}  // namespace rookvale::host
