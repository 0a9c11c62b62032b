// The rules that pick a process's name. The kernel keeps at most 15 bytes of
// a name, so a name that may have been cut is completed from the command
// line: /proc/[pid]/comm first, the status file's Name line when comm is
// unusable, and the base name of the first argument when that is longer and
// begins with the short name.
#pragma once

#include <cstdint>
#include <string_view>

namespace rookvale::host {

// The comm file's content without one trailing line feed.
std::string_view CommName(std::string_view comm);

// Whether a comm name is used as it is: not empty and shorter than 15 bytes.
bool CommNameUsable(std::string_view name);

// A name that CommNameUsable accepts, held by value so that a pass can keep
// one for every process without allocating; empty for any other name.
class ShortName {
 public:
  ShortName() = default;
  explicit ShortName(std::string_view name);

  std::string_view view() const { return {text_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  std::uint8_t size_ = 0;
  char text_[14] = {};
};

// Whether a name from the status file may be cut and needs the command line:
// longer than 14 bytes.
bool StatusNameNeedsCmdline(std::string_view name);

// The first argument of a cmdline file (arguments end at zero bytes).
std::string_view CmdlineFirstArg(std::string_view cmdline);

// The last element of a slash-separated path: trailing slashes ignored, "."
// for an empty path and "/" for one of slashes only.
std::string_view PathBase(std::string_view path);

// The status name, or the base name of the command line's first argument
// when that begins with the status name.
std::string_view NameFromCmdline(std::string_view status_name, std::string_view cmdline);

}  // namespace rookvale::host
