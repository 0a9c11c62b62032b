// The Sender is the agent's only way to the server: registration, the
// metrics ingest of every cycle and log shipping. Ingest and log requests are
// retried (four attempts in all, with growing randomised waits that end at
// once when the caller's context is cancelled); registration is made once.
// It reads the configuration at every request and keeps no other state, so a
// payload that cannot be delivered is simply gone.
//
// Not thread-safe: used from the main thread only, one request at a time.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/context.h"
#include "support/duration.h"
#include "support/http.h"
#include "support/http_url.h"
#include "transport/records.h"

namespace rookvale::transport {

struct SenderOptions {
  // The first wait between attempts; it doubles after each wait.
  Duration backoff_base = std::chrono::seconds(2);
  // Overall limit of one request.
  Duration request_timeout = std::chrono::seconds(30);
};

class Sender {
 public:
  // cfg must outlive the Sender; it is read at the moment of each request.
  Sender(const config::Config& cfg, std::string version, SenderOptions options = {});

  // Asks the server for a token and lab id, authenticated by the
  // administrator secret. One request, bounded only by the request limit.
  Result<RegisterResult> Register();

  // Posts the payload to the ingest URL; lab id and host name are filled in
  // from the configuration.
  Status Send(const Context& ctx, Payload payload);

  // Posts log entries; an empty list sends nothing.
  Status SendLogs(const Context& ctx, const std::vector<LogEntry>& entries);

  const std::string& user_agent() const { return user_agent_; }

 private:
  Status Deliver(const Context& ctx, const std::string& url, const std::string& body,
                 std::string_view what);

  const config::Config& cfg_;
  std::string user_agent_;
  SenderOptions options_;
  HttpClient http_;
  std::mt19937_64 rng_;
};

// The body of a successful registration answer: its first JSON value, null
// or an object whose "token" and "lab_id" are texts when present.
Result<RegisterResult> ParseRegisterResponse(std::string_view body);

}  // namespace rookvale::transport
