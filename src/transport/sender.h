// The Sender is the agent's only way to the server: registration, the
// metrics ingest of every cycle and log shipping. Ingest and log requests are
// retried (four attempts in all, with growing randomised waits that end at
// once when the caller's context is cancelled); registration is made once.
// It holds the server account it was built with and keeps no other state, so
// a payload that cannot be delivered is simply gone.
//
// Not thread-safe: used from the main thread only, one request at a time.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/duration.h"
#include "support/http.h"
#include "support/http_url.h"
#include "transport/records.h"

namespace rookvale::transport {

// Where the agent sends and as whom: the API endpoint that request paths are
// appended to, the bearer token, and the lab id and host name every payload
// carries. Registration yields a token and lab id; start-up then builds a
// new account from them rather than changing one in use.
struct ServerAccount {
  std::string api_endpoint;
  std::string token;
  std::string lab_id;
  std::string hostname;
};

// The one place where a payload learns whose it is: the account's lab id
// and host name replace whatever the payload held.
void StampPayload(Payload& payload, const ServerAccount& account);

struct SenderOptions {
  // The first wait between attempts; it doubles after each wait.
  Duration backoff_base = std::chrono::seconds(2);
  // Overall limit of one request.
  Duration request_timeout = std::chrono::seconds(30);
  // The longest wait a server's Retry-After (on 429 or 503) is honoured
  // for; the agent sets its interval. No request goes to the server before
  // the wait is over.
  Duration max_retry_after = std::chrono::seconds(60);
};

// Whether the server took a metrics payload: 200 or 202 alone, as the
// server's API states; any other answer, another 2xx included, is a
// failure. The running agent and -check both judge by this.
bool MetricsAccepted(long status);

class Sender {
 public:
  Sender(ServerAccount account, std::string version, SenderOptions options = {});

  // Asks the server for a token and lab id, authenticated by the
  // administrator secret (sent only when not empty). One request, bounded
  // only by the request limit.
  Result<RegisterResult> Register(std::string_view admin_secret);

  // Posts the payload to the ingest URL, stamped with the account.
  Status Send(const Context& ctx, Payload payload);

  // Posts the payload once, without retries, and returns the server's
  // answer whatever its status (the body cut to a quotable length); an error
  // only when no answer came. For checking a new host by hand.
  Result<HttpResponse> SendOnce(const Context& ctx, Payload payload);

  // Posts log entries; an empty list sends nothing. *http_status, when
  // given, gets the status of the last answer (0 when none came), so that
  // the caller can tell a refusal from a server that was away.
  Status SendLogs(const Context& ctx, const std::vector<LogEntry>& entries,
                  long* http_status = nullptr);

 private:
  // A POST of a JSON body with the token and the agent's name, built once
  // for all attempts of a send.
  HttpRequest AuthorizedPost(const std::string& url, const std::string& body) const;
  Status Deliver(const Context& ctx, const std::string& url, const std::string& body,
                 std::string_view what, long* http_status = nullptr, bool any_success = false);

  const ServerAccount account_;
  std::string user_agent_;
  SenderOptions options_;
  HttpClient http_;
  std::mt19937_64 rng_;
  // No request before this moment: the end of a wait the server asked for.
  Context::Clock::time_point not_before_{};
};

// The body of a successful registration answer: its first JSON value, null
// or an object whose "token" and "lab_id" are texts when present.
Result<RegisterResult> ParseRegisterResponse(std::string_view body);

}  // namespace rookvale::transport
