// A client for the Docker Engine API over the daemon's Unix socket: ping,
// the container list, one-shot statistics and inspection. It negotiates the
// API version once, before its first versioned request, and keeps idle
// connections open for reuse between calls. Requests carry no time limit of
// their own beyond a 10-second limit on connecting: each ends with the
// daemon's answer, a transport failure or the end of the caller's Context.
//
// Failures read the way the Docker tools word them ("Cannot connect to the
// Docker daemon at unix:///var/run/docker.sock. Is the docker daemon
// running?", "Error response from daemon: ..."); a failure caused by the end
// of the context keeps that cause reachable (IsCanceled()).
//
// Not thread-safe: one request at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker/types.h"
#include "support/context.h"
#include "support/http.h"
#include "support/result.h"

namespace rookvale::docker {

// The newest API version this client speaks.
inline constexpr std::string_view kClientApiVersion = "1.44";
// The version assumed for a daemon that does not state its own.
inline constexpr std::string_view kFallbackApiVersion = "1.24";

class Client {
 public:
  // A client for the socket at socket_path ("" for kDefaultSocketPath; no
  // environment variable is consulted). Makes no request. Fails with "unix socket path %q is too long" for a
  // path longer than a socket address holds (108 bytes).
  static Result<std::unique_ptr<Client>> New(const std::string& socket_path);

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

  // Drops the connections kept for reuse.
  void CloseIdleConnections() { http_.CloseIdleConnections(); }

  // The version in the paths of versioned requests; empty until negotiated.
  const std::string& api_version() const { return api_version_; }

 private:
  Client(std::string host, const std::string& socket_path);

  struct PingOutcome {
    // The last answer the daemon gave, if any.
    std::optional<HttpResponse> answer;
    Status status;
  };
  PingOutcome DoPing(const Context& ctx);

  // The version for the next versioned request; settles api_version_ by a
  // ping when it is not yet settled.
  std::string Negotiate(const Context& ctx);

  // One request; transport failures come back as the Docker tools word
  // them, any answer (error statuses included) as it is. *connect_failed,
  // when given, tells whether no connection could be made.
  Result<HttpResponse> Send(const Context& ctx, const std::string& method,
                            const std::string& path_and_query, bool* connect_failed);
  // A GET below /v<version>; error statuses become errors.
  Result<HttpResponse> GetVersioned(const Context& ctx, const std::string& path_and_query);

  std::string host_;
  HttpClient http_;
  std::string api_version_;
};

// The lower of two API versions ("1.9" is lower than "1.41").
std::string_view LowerApiVersion(std::string_view a, std::string_view b);

}  // namespace rookvale::docker
