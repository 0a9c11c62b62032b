// HTTP client over libcurl. One HttpClient keeps its connections open for
// reuse across requests; each request
// runs under a Context and fails promptly (well under a second) when that
// context ends. Proxies come from the standard environment variables, TLS is
// checked against the system roots, URLs go out as written (no dot segments
// or double slashes are removed), and redirects (301, 302, 303, 307, 308 with
// a Location) are followed by this class itself, at most max_requests
// requests in all. A redirect to another scheme, host or port drops the
// Authorization, Cookie and X-Admin-Secret headers, so credentials reach only
// the origin they were given for.
//
// A request is never sent twice by the library: when a kept connection
// closes after the request went out and before any answer, the request fails
// ("server closed the connection without answering") instead of going out again on a new
// connection; whether to try again is the caller's choice.
//
// Not thread-safe: one request at a time per client.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/clock.h"
#include "support/context.h"
#include "support/duration.h"
#include "support/result.h"

namespace rookvale {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, an answer whose status line and headers arrived is returned
  // even if reading its body then fails (cut short, reset, the time limit,
  // the context, over max_body_bytes): body holds what was read and
  // body_error says what ended it. Otherwise such a failure fails the call.
  bool partial_body_ok = false;
};

// An answer body no healthy server or daemon answer comes near: the largest
// agent-bound answers (registration, Docker listings) are kilobytes.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{4} << 20;

struct HttpResponse {
  long status = 0;
  // Header names as received; look them up with Header().
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The URL that gave this answer after redirects.
  std::string url;
  // The status line's reason phrase as the server sent it ("Not Found");
  // may be empty.
  std::string reason;
  // Why the body is incomplete; only with HttpRequest::partial_body_ok.
  std::optional<Error> body_error;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;

  // How long the server asks to be left alone (Retry-After as seconds or as
  // an HTTP date, measured from now); nothing without a usable header.
  std::optional<Duration> RetryAfter(WallTime now) const;
};

struct HttpClientOptions {
  // Overall limit per request: connecting, redirects and reading the whole
  // answer. Zero means none beyond the caller's context.
  Duration timeout{0};
  // Limit for establishing a connection; zero means curl's default.
  Duration connect_timeout{0};
  // When not empty, every request goes over this Unix socket (no proxy).
  std::string unix_socket;
  // Requests in all, redirects included; the answer to the last one is
  // returned only when it is no redirect. 1 means redirects are not followed.
  int max_requests = 10;
  // When set, the request returns as soon as the final answer's headers are
  // in and the body is not read (service probes). Redirect answers on the
  // way are still read in full, within timeout.
  bool headers_only = false;
  // Bytes of an answer body kept; reading stops there and the rest is never
  // read (the request fails, or see HttpRequest::partial_body_ok).
  size_t max_body_bytes = kDefaultMaxBodyBytes;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request. Errors read `<METHOD> "<url>": <what failed>`,
  // for example `POST "http://127.0.0.1:1/ingest": connection refused`; when
  // the context ended, the error wraps the context's error so IsCanceled()
  // and IsDeadlineExceeded() still answer.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request);
  // The same; on failure *connect_failed also tells whether no connection to
  // the server could be made at all (refused, missing socket, permission,
  // unreachable, connect time-out), for callers that word those failures in
  // their own terms. It is false on success and for every other failure,
  // including the end of the context.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request, bool* connect_failed);

  // Drops the connections kept for reuse.
  void CloseIdleConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rookvale
