// The distribution identifier ("ubuntu", "debian", "centos", ...) decided by
// which release file exists under /etc, and the distribution ID from
// /etc/lsb-release or the lsb_release program that some rows consult. The
// parsers are pure; ReadPlatform does the probing, and may run lsb_release
// (at most 3 seconds) on every call.
#pragma once

#include <string>
#include <string_view>

#include "host/paths.h"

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

// The distribution ID: /etc/lsb-release when it exists, else lsb_release
// when installed, else empty.
std::string ReadDistributionId(const HostPaths& paths);

// The identifier; empty when nothing tells it.
std::string ReadPlatform(const HostPaths& paths);

}  // namespace rookvale::host
