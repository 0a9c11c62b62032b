#include "host/platform.h"

#include <algorithm>
#include <chrono>

#include "host/read_file.h"
#include "support/context.h"
#include "support/process.h"
#include "support/text.h"

namespace rookvale::host {
namespace {

constexpr auto kLsbReleaseLimit = std::chrono::seconds(3);

std::string RemoveQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The file's lines joined without separator, lower-cased.
std::string JoinedLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n') out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// The release files whose existence decides the row, in the table's order.
constexpr const char* kReleaseFiles[] = {
    "oracle-release",   "enterprise-release", "slackware-version", "debian_version",
    "neokylin-release", "redhat-release",     "system-release",    "gentoo-release",
    "SuSE-release",     "arch-release",       "alpine-release",    "os-release"};

std::string SuseFlavour(std::string_view text) {
  return JoinedLower(text).find("opensuse") != std::string::npos ? "opensuse" : "suse";
}

}  // namespace

std::string ParseLsbReleaseFile(std::string_view text) {
  std::string id;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != "DISTRIB_ID") continue;
    id = RemoveQuotes(line.substr(eq + 1));
  }
  return id;
}

std::string ParseLsbReleaseOutput(std::string_view text) {
  std::string id;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != "Distributor ID") continue;
    // The program aligns its values with a tab; the ID is what follows it.
    id = RemoveQuotes(TrimSpace(line.substr(colon + 1)));
  }
  return id;
}

std::string ParseOsReleaseId(std::string_view text) {
  std::string id;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != "ID") continue;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('='));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    id = std::string(value);
  }
  if (id == "amzn") id = "amazon";
  return id;
}

std::string RedhatishPlatform(std::string_view text) {
  std::string joined = JoinedLower(text);
  if (joined.find("red hat") != std::string::npos) return "redhat";
  return joined.substr(0, joined.find(' '));
}

std::string DebianPlatform(std::string_view id, bool raspi_config) {
  if (id == "Ubuntu") return "ubuntu";
  if (id == "LinuxMint") return "linuxmint";
  if (id == "Kylin") return "Kylin";
  // The ID has lost its double quotes by now, so Cumulus's quoted
  // "Cumulus Linux" arrives without them.
  if (id == "\"Cumulus Linux\"" || id == "Cumulus Linux") return "cumuluslinux";
  if (id == "uos") return "uos";
  if (id == "Deepin") return "Deepin";
  return raspi_config ? "raspbian" : "debian";
}

std::string PlatformFromId(std::string_view id) {
  if (id == "RedHat") return "redhat";
  if (id == "Amazon") return "amazon";
  if (id == "ScientificSL") return "scientific";
  if (id == "XenServer") return "xenserver";
  return ToLower(id);
}

PlatformReader::PlatformReader(const HostFs& fs) : paths_(fs.paths()) {
  // The first two decide which source speaks; all of them can change what
  // the program says.
  watched_ = {paths_.lsb_release, paths_.Etc("lsb-release"), paths_.Etc("os-release"),
              paths_.Etc("debian_version"), paths_.lib_os_release};
  // The program reads the files of the machine it runs on, whatever HOST_ETC
  // points at.
  if (paths_.etc != "/etc") {
    for (const char* f : {"/etc/lsb-release", "/etc/os-release", "/etc/debian_version"}) {
      watched_.emplace_back(f);
    }
  }
  stamps_.resize(watched_.size());
  now_.resize(watched_.size());
  probed_ = watched_;
  for (const char* f : kReleaseFiles) probed_.push_back(paths_.Etc(f));
  probed_.push_back(paths_.raspi_config);
  // os-release and debian_version are both stamped and probed: arm the watch
  // with each file once.
  std::sort(probed_.begin(), probed_.end());
  probed_.erase(std::unique(probed_.begin(), probed_.end()), probed_.end());
}

std::string PlatformReader::FromFile(const std::string& path,
                                     std::string (*parse)(std::string_view)) {
  auto text = ReadProcFile(path);
  if (!text) {
    settled_ = false;
    return "";
  }
  return parse(*text);
}

std::string PlatformReader::DistributionId() {
  for (std::size_t i = 0; i < watched_.size(); ++i) now_[i] = FileStamp::Of(watched_[i]);
  const FileStamp& program = now_[0];
  const FileStamp& lsb_file = now_[1];
  if (lsb_file.exists) return FromFile(watched_[1], ParseLsbReleaseFile);
  if (!program.exists) return "";
  if (program_id_ && now_ == stamps_) return *program_id_;
  Context ctx = Context::WithTimeout(Context(), kLsbReleaseLimit);
  RunOutput run = RunCommand(ctx, Command{paths_.lsb_release, {}, /*join_stderr=*/true});
  // Output of a run that failed or was killed is not trusted, and not kept:
  // the failure may pass.
  if (run.error) {
    program_id_.reset();
    settled_ = false;
    return "";
  }
  // Stamped before the run, so a file changed while it ran is seen next time.
  stamps_.swap(now_);
  program_id_ = ParseLsbReleaseOutput(run.out);
  return *program_id_;
}

std::string PlatformReader::Read() {
  if (kept_ && watch_.Quiet()) return *kept_;
  kept_.reset();
  // Armed before the files are looked at, so a change made meanwhile shows
  // at the next call.
  watch_.Arm(probed_);
  settled_ = true;
  std::string platform = Decide();
  if (settled_) kept_ = platform;
  return platform;
}

std::string PlatformReader::Decide() {
  auto has = [&](const char* name) { return ExistsWithContent(paths_.Etc(name), 4); };
  std::string platform;
  if (has("oracle-release") || has("enterprise-release")) {
    platform = "oracle";
  } else if (has("slackware-version")) {
    platform = "slackware";
  } else if (has("debian_version")) {
    platform = DebianPlatform(DistributionId(), ExistsWithContent(paths_.raspi_config, 4));
  } else if (has("neokylin-release")) {
    platform = FromFile(paths_.Etc("neokylin-release"), RedhatishPlatform);
  } else if (has("redhat-release")) {
    platform = FromFile(paths_.Etc("redhat-release"), RedhatishPlatform);
  } else if (has("system-release")) {
    platform = FromFile(paths_.Etc("system-release"), RedhatishPlatform);
  } else if (has("gentoo-release")) {
    platform = "gentoo";
  } else if (has("SuSE-release")) {
    platform = FromFile(paths_.Etc("SuSE-release"), SuseFlavour);
  } else if (has("arch-release")) {
    platform = "arch";
  } else if (has("alpine-release")) {
    platform = "alpine";
  } else if (has("os-release")) {
    platform = FromFile(paths_.Etc("os-release"), ParseOsReleaseId);
  } else {
    platform = PlatformFromId(DistributionId());
  }
  return std::string(TrimQuotes(platform));
}

std::string ReadDistributionId(const HostFs& fs) { return PlatformReader(fs).DistributionId(); }

std::string ReadPlatform(const HostFs& fs) { return PlatformReader(fs).Read(); }

}  // namespace rookvale::host
