/*
 * Resolves a program name to the path of an executable regular file. A name with a slash is tested
 * as it stands; otherwise the PATH entries are tried from left to right and the first match wins.
 * Every failure returns the same error, built up front.
 */
#include "support/look_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/quote.h"

namespace rookvale {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  // AT_EACCESS tests the effective user and group, where the default would use the real ones.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  Error not_found = Errorf("exec: {}: executable file not found in $PATH", Quote(name));
  if (name.empty()) return not_found;
  std::string given(name);
  if (given.find('/') != std::string::npos) {
    if (IsExecutableFile(given)) return given;
    return not_found;
  }
  const char* env = std::getenv("PATH");
  if (env == nullptr || *env == '\0') return not_found;
  std::string_view rest = env;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate;
    // An empty entry means the current directory: for "ls", "/bin::/opt" tries /bin/ls, ./ls and
    // /opt/ls.
    if (dir.empty()) {
      candidate = "./" + given;
    } else {
      candidate = std::string(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += given;
    }
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return not_found;
}

}  // namespace rookvale
