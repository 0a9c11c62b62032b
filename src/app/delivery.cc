/*
 * Turns each send's result into log lines by comparing it with the outcome of earlier sends, kept
 * in two flags and a failure count.
 */
#include "app/delivery.h"

#include "support/log.h"

namespace rookvale::app {

void DeliveryLog::Record(const Status& sent) {
  if (sent) {
    if (!worked_)
      LogNotice("Delivering to {}: first payload accepted", endpoint_);
    else if (failed_cycles_ > 0)
      LogNotice("Delivering to {}: payload accepted again after {} failed cycle{}", endpoint_,
                failed_cycles_, failed_cycles_ == 1 ? "" : "s");
    worked_ = true;
    failed_cycles_ = 0;
    token_hint_given_ = false;
    return;
  }
  if (sent.error().IsCanceled()) return;
  // Tested before the increment, since only a count of 0 marks the first failure after a success.
  if (worked_ && failed_cycles_ == 0)
    LogWarning("Delivering to {}: failing after working; trying again every cycle", endpoint_);
  ++failed_cycles_;
  if (sent.error().IsUnauthorized() && !token_hint_given_) {
    LogError("the server refused the token: re-register this host");
    token_hint_given_ = true;
  }
}

}  // namespace rookvale::app
