// A client for the Docker Engine API over the daemon's Unix socket: ping,
// the container list, one-shot statistics and inspection. It negotiates the
// API version once, before its first versioned request, and keeps idle
// connections open for reuse between calls. Every request has a time limit
// of its own (ClientLimits) within the caller's Context, so a daemon that
// accepts a request and never answers costs a bounded wait; an answer
// larger than kMaxAnswerBytes is refused: reading stops at the cap.
//
// Failures read the way the Docker tools word them ("Cannot connect to the
// Docker daemon at unix:///var/run/docker.sock. Is the docker daemon
// running?", "Error response from daemon: ..."); a failure caused by the end
// of the context keeps that cause reachable (IsCanceled()).
//
// Not thread-safe: one request at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker/types.h"
#include "support/context.h"
#include "support/duration.h"
#include "support/http.h"
#include "support/result.h"

namespace rookvale::docker {

// The newest API version this client speaks.
inline constexpr std::string_view kClientApiVersion = "1.44";
// The version assumed for a daemon that does not state its own.
inline constexpr std::string_view kFallbackApiVersion = "1.24";

// The most of an answer body the client takes: far above any healthy
// answer (a listing of a thousand containers is about 2 MiB, a statistics
// sample a few KiB), so only a faulty daemon reaches it.
inline constexpr std::size_t kMaxAnswerBytes = 16 << 20;

// The time limits of one client's requests. Each covers connecting,
// sending and reading the whole answer, and is cut short by the end of the
// caller's Context.
struct ClientLimits {
  // A ping, including the one that settles the API version before the
  // first versioned request: a live daemon answers it at once.
  Duration ping = std::chrono::seconds(5);
  // Listing, statistics and inspection. A healthy daemon answers them in
  // tens of milliseconds; statistics from one that ignores one-shot (API
  // before 1.41) take about 2 s, as it waits for a second sample. Ten times
  // that leaves room for a loaded host, and with a ping it stays well
  // inside the default one-minute interval.
  Duration request = std::chrono::seconds(20);
};

class Client {
 public:
  // A client for the socket at socket_path ("" for kDefaultSocketPath; no
  // environment variable is consulted). Makes no request. Fails with "unix
  // socket path %q is too long" for a path longer than a socket address
  // holds (108 bytes).
  static Result<std::unique_ptr<Client>> New(const std::string& socket_path,
                                             ClientLimits limits = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // "unix://" followed by the socket path.
  const std::string& host() const { return host_; }

  // HEAD /_ping; falls back to GET /_ping when HEAD fails after connecting or
  // answers with another status than 200 or 500.
  Status Ping(const Context& ctx);

  // GET /containers/json?all=1: running and stopped containers.
  Result<std::vector<ContainerSummary>> ContainerList(const Context& ctx);

  // GET /containers/{id}/stats?one-shot=1&stream=0: the body, which holds one
  // statistics object (see ParseStats).
  Result<std::string> ContainerStatsOneShot(const Context& ctx, const std::string& id);

  // GET /containers/{id}/json.
  Result<ContainerDetails> ContainerInspect(const Context& ctx, const std::string& id);

  // A container's log, both streams, each line with Docker's time stamp:
  // GET /containers/{id}/logs?stdout=1&stderr=1&timestamps=1 with `query`
  // appended (for example "&since=1778850663.000000001&tail=1000"). The
  // answer is the stream as the daemon sent it, multiplexed or raw (see
  // ContainerDetails::tty); reading stops at kMaxAnswerBytes, and an answer
  // cut there or by the request's limit is still returned, marked
  // incomplete, so that what arrived is not read in vain.
  struct LogAnswer {
    std::string body;
    bool complete = true;
  };
  Result<LogAnswer> ContainerLogs(const Context& ctx, const std::string& id,
                                  std::string_view query);

  // A client of its own for the same daemon, with this one's limits and the
  // API version it settled, for requests made beside this one's.
  std::unique_ptr<Client> Another() const;

  // Drops the connections kept for reuse.
  void CloseIdleConnections() { http_.CloseIdleConnections(); }

  // The version in the paths of versioned requests; empty until negotiated.
  const std::string& api_version() const { return api_version_; }

 private:
  Client(std::string host, const std::string& socket_path, ClientLimits limits);

  struct PingOutcome {
    // The last answer the daemon gave, if any.
    std::optional<HttpResponse> answer;
    Status status;
  };
  PingOutcome DoPing(const Context& ctx);

  // The version for the next versioned request; settles api_version_ by a
  // ping when it is not yet settled.
  std::string Negotiate(const Context& ctx);

  // One request within limit; transport failures come back as the Docker
  // tools word them, any answer (error statuses included) as it is.
  // *connect_failed, when given, tells whether no connection could be made.
  // With partial_body, an answer whose body was cut short is returned with
  // body_error set.
  Result<HttpResponse> Send(const Context& ctx, Duration limit, const std::string& method,
                            const std::string& path_and_query, bool* connect_failed,
                            bool partial_body = false);
  // A GET below /v<version>; error statuses become errors.
  Result<HttpResponse> GetVersioned(const Context& ctx, const std::string& path_and_query,
                                    bool partial_body = false);

  std::string host_;
  std::string socket_path_;
  ClientLimits limits_;
  HttpClient http_;
  std::string api_version_;
};

// The lower of two API versions ("1.9" is lower than "1.41").
std::string_view LowerApiVersion(std::string_view a, std::string_view b);

}  // namespace rookvale::docker
