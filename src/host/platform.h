// The distribution identifier ("ubuntu", "debian", "centos", ...) decided by
// which release file exists under /etc, and the distribution ID from
// /etc/lsb-release or the lsb_release program that some rows consult. The
// parsers are pure; a PlatformReader does the probing and remembers what
// lsb_release said, so that the program (a Python script on Debian, dearer
// than all the rest of a cycle) runs once and then only again when a file
// it reads has changed.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dir_watch.h"
#include "host/file_stamp.h"
#include "host/host_fs.h"

namespace rookvale::host {

// DISTRIB_ID from /etc/lsb-release, every double quote removed; empty when
// there is no such line.
std::string ParseLsbReleaseFile(std::string_view text);

// "Distributor ID" from lsb_release's output, every double quote removed and
// white space trimmed; empty when there is no such line.
std::string ParseLsbReleaseOutput(std::string_view text);

// ID from /etc/os-release, one pair of enclosing double quotes removed and
// "amzn" renamed "amazon"; empty when there is no such line.
std::string ParseOsReleaseId(std::string_view text);

// The identifier from a Red Hat style release file ("CentOS Linux release
// 7.9" gives "centos", anything that says Red Hat gives "redhat").
std::string RedhatishPlatform(std::string_view text);

// Debian-family identifier from the distribution ID; raspi_config tells
// whether raspi-config is installed.
std::string DebianPlatform(std::string_view id, bool raspi_config);

// The identifier when no release file decides.
std::string PlatformFromId(std::string_view id);

// Reads the identifier cycle after cycle. The distribution ID is taken only
// for the rows that use it (debian_version and no release file at all).
// lsb_release's answer is kept together with the size, modification and
// change times and inode of the program and of the files it reads
// (lsb-release, os-release, debian_version under /etc, and
// /usr/lib/os-release); while all of them stay the same the answer is reused,
// so the result is what running it every time would give. A run that failed
// or was killed is not kept, so the next call tries again.
// The identifier itself is kept while a DirWatch reports nothing in the
// directories of the files it can depend on; without a quiet watch every file
// is looked at again. An answer that met a failure (a release file that did
// not read, a failed run) is not kept.
//
// Not thread-safe: one caller at a time.
class PlatformReader {
 public:
  explicit PlatformReader(const HostFs& fs);

  // The identifier; empty when nothing tells it.
  std::string Read();
  // The distribution ID: /etc/lsb-release when it exists, else lsb_release
  // when installed, else empty.
  std::string DistributionId();

 private:
  std::string Decide();
  std::string FromFile(const std::string& path, std::string (*parse)(std::string_view));

  HostPaths paths_;
  std::vector<std::string> watched_;
  std::vector<FileStamp> stamps_;  // of the run behind program_id_
  std::vector<FileStamp> now_;     // this call's, kept to reuse its storage
  std::optional<std::string> program_id_;
  std::vector<std::string> probed_;  // every file the identifier can depend on
  DirWatch watch_;
  std::optional<std::string> kept_;  // the identifier, while the watch is quiet
  bool settled_ = true;              // no failure met while deciding
};

// One-off readings with a fresh PlatformReader.
std::string ReadDistributionId(const HostFs& fs);
std::string ReadPlatform(const HostFs& fs);

}  // namespace rookvale::host
