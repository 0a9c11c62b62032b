#include "host/temperatures.h"

#include "host/read_file.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

bool Matches(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// Every <class>/hwmon*/<sub>temp*_input, directories then files in byte order;
// dirs is the listing of <class>.
std::vector<std::string> FindInputs(const std::string& hwmon_class,
                                    const std::vector<std::string>& dirs, std::string_view sub) {
  std::vector<std::string> out;
  for (const std::string& d : dirs) {
    if (!d.starts_with("hwmon")) continue;
    std::string dir = hwmon_class + "/" + d;
    if (!sub.empty()) dir.append("/").append(sub);
    auto files = ListDir(dir);
    if (!files) continue;
    for (const std::string& f : *files) {
      if (Matches(f, "temp", "_input")) out.push_back(dir + "/" + f);
    }
  }
  return out;
}

// The value of an optional threshold file in degrees, 0 when absent or bad.
double Threshold(HostFs& fs, const std::string& path) {
  auto text = fs.ReadAttr(path);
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

void ReadHwmon(const std::vector<std::string>& inputs, HostFs& fs, TempReadings& out,
               Warnings& warn) {
  for (const std::string& input : inputs) {
    const std::size_t slash = input.rfind('/');
    const std::string dir = input.substr(0, slash);
    const std::string file = input.substr(slash + 1);
    const std::string base = dir + "/" + file.substr(0, file.find('_'));

    auto name = fs.ReadAttr(dir + "/name");
    if (!name) {
      warn.Add(name.error());
      continue;
    }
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
    TempReading r;
    r.key = std::string(TrimSpace(*name));
    if (auto label = fs.ReadAttr(base + "_label")) {
      std::string l = NormalizeLabel(*label);
      if (!l.empty()) r.key.append("_").append(l);
    }
    r.temperature = *value;
    r.high = Threshold(fs, base + "_max");
    r.critical = Threshold(fs, base + "_crit");
    out.readings.push_back(std::move(r));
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
  std::vector<std::string> inputs;
  if (auto dirs = ListDir(hwmon)) {
    inputs = FindInputs(hwmon, *dirs, "");
    if (inputs.empty()) inputs = FindInputs(hwmon, *dirs, "device");
  }
  if (!inputs.empty()) {
    ReadHwmon(inputs, fs, out, warn);
  } else {
    ReadThermalZones(fs, out, warn);
  }
  out.error = warn.Joined();
  return out;
}

}  // namespace rookvale::host
