#include "support/log.h"

#include <ctime>
#include <mutex>
#include <string>

namespace rookvale {
namespace {

std::mutex g_mu;
std::FILE* g_out = nullptr;

}  // namespace

void SetLogOutput(std::FILE* out) {
  std::lock_guard lock(g_mu);
  g_out = out;
}

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_mu);
  std::FILE* out = g_out ? g_out : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace rookvale
