// What the log says about delivery over the agent's life. A healthy agent
// says one line when the server first accepts a payload and nothing more per
// good cycle; a failure after that is marked once, and so is the recovery,
// with the number of cycles that failed. A refused token (HTTP 401) adds,
// once per failing stretch, what to do about it. The failures themselves are
// logged by the cycle, each time.
#pragma once

#include <string>

#include "support/http_url.h"
#include "support/result.h"

namespace rookvale::app {

class DeliveryLog {
 public:
  // The endpoint is shown without a password it may carry.
  explicit DeliveryLog(std::string_view endpoint) : endpoint_(RedactUrl(endpoint)) {}

  // How one metrics send went. A send cut short by shutdown says nothing.
  void Record(const Status& sent);

 private:
  std::string endpoint_;
  bool worked_ = false;
  int failed_cycles_ = 0;
  bool token_hint_given_ = false;
};

}  // namespace rookvale::app
