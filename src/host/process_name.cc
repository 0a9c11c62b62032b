/*
 * Cuts names out of the text of comm and cmdline and decides when a short name must be completed.
 * Apart from ShortName, which copies, the results are views into the arguments or literals.
 */
#include "host/process_name.h"

namespace rookvale::host {

std::string_view CommName(std::string_view comm) {
  if (comm.ends_with('\n')) comm.remove_suffix(1);
  return comm;
}

bool CommNameUsable(std::string_view name) { return !name.empty() && name.size() < 15; }

ShortName::ShortName(std::string_view name) {
  if (!CommNameUsable(name)) return;
  // A 14-byte name fills text_ without a terminator, so size_ alone marks its end.
  static_assert(sizeof text_ == 14);
  name.copy(text_, name.size());
  size_ = static_cast<std::uint8_t>(name.size());
}

bool StatusNameNeedsCmdline(std::string_view name) { return name.size() > 14; }

std::string_view CmdlineFirstArg(std::string_view cmdline) {
  return cmdline.substr(0, cmdline.find('\0'));
}

std::string_view PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view NameFromCmdline(std::string_view status_name, std::string_view cmdline) {
  std::string_view base = PathBase(CmdlineFirstArg(cmdline));
  // "systemd-journal" with "/usr/lib/systemd/systemd-journald" gives "systemd-journald"; a base
  // name that begins differently leaves the status name.
  return base.starts_with(status_name) ? base : status_name;
}

}  // namespace rookvale::host
