// Helpers shared by the fuzz targets: cutting one input into the pieces a
// reader takes (lines, fields, numbers) and a scratch file for the readers
// that only take a path.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rookvale::fuzz {

// Aborts with the message, so that libFuzzer keeps the input: a broken
// property is a finding like a sanitizer report.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Splits on '\n' the way the collectors read tool output line by line.
inline std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Consumes the input front to back: fixed-size numbers, then texts ended by
// a separator byte; whatever remains is the last text.
class Reader {
 public:
  explicit Reader(std::string_view data) : rest_(data) {}

  template <typename T>
  T Take() {
    T v{};
    const std::size_t n = std::min(sizeof v, rest_.size());
    std::memcpy(&v, rest_.data(), n);
    rest_.remove_prefix(n);
    return v;
  }

  // The text up to the next sep (which is dropped), or all that remains.
  std::string_view Text(char sep) {
    const std::size_t at = rest_.find(sep);
    std::string_view out = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return out;
  }

  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A file for the readers that only take a path, made once per process and
// rewritten for each input. It is unlinked at once and named through
// /proc/self/fd, so nothing is left behind however the fuzzer ends.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/rookvale-fuzz-XXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0) Fail("mkstemp", name);
    unlink(name.c_str());
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~ScratchFile() { close(fd_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Write(std::string_view data) {
    if (ftruncate(fd_, 0) != 0) Fail("truncating scratch file");
    if (pwrite(fd_, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
      Fail("writing scratch file");
    return path_;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace rookvale::fuzz
