// Sets an environment variable for the length of a scope (for the process
// and the children it starts), restoring the old value afterwards. tzset()
// follows every change so a TZ change takes effect for local-time calls.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace rookvale::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace rookvale::testing
