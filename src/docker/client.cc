#include "docker/client.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "docker/socket.h"
#include "support/json.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::docker {
namespace {

// The authority is never resolved: every request goes over the socket.
constexpr std::string_view kBaseUrl = "http://localhost";
// The size of sun_path in a Unix socket address.
constexpr std::size_t kMaxSocketPath = 108;
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// A version the daemon states goes into request paths, so only dotted
// numbers are taken from it.
bool IsApiVersion(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '.') {
      if (v[i + 1] == '.') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Compares two numeric components of any length.
int CompareNumber(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string_view NextComponent(std::string_view& v) {
  const auto dot = v.find('.');
  std::string_view part = v.substr(0, dot);
  v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  return part.empty() ? "0" : part;
}

// An ID is hex, but a path must not be steerable by what the daemon lists:
// everything else is escaped, dots too, so that no ".." segment forms.
std::string EscapePathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string StatusText(const HttpResponse& resp) {
  if (resp.reason.empty()) return std::to_string(resp.status);
  return fmt::format("{} {}", resp.status, resp.reason);
}

// An answer with an error status becomes an error; the daemon's own words
// are its JSON `message`, or else the body as text.
Status CheckResponse(const HttpResponse& resp) {
  if (resp.status >= 200 && resp.status < 400) return Ok();
  if (resp.body.empty()) {
    return Errorf(
        "request returned {} for API route and version {}, check if the server supports the "
        "requested API version",
        StatusText(resp), resp.url);
  }
  std::string message = resp.body;
  if (auto doc = ParseJson(resp.body); doc && doc->is_object()) {
    auto it = doc->find("message");
    if (it != doc->end() && it->is_string()) message = it->get<std::string>();
  }
  return Wrap(Error(std::string(TrimSpace(message))), "Error response from daemon");
}

}  // namespace

std::string_view LowerApiVersion(std::string_view a, std::string_view b) {
  std::string_view x = a;
  std::string_view y = b;
  while (!x.empty() || !y.empty()) {
    const int c = CompareNumber(NextComponent(x), NextComponent(y));
    if (c != 0) return c < 0 ? a : b;
  }
  return a;
}

Result<std::unique_ptr<Client>> Client::New(const std::string& socket_path, ClientLimits limits) {
  const std::string path = socket_path.empty() ? std::string(kDefaultSocketPath) : socket_path;
  if (path.size() > kMaxSocketPath) {
    return Errorf("unix socket path {} is too long", Quote(path));
  }
  return std::unique_ptr<Client>(new Client("unix://" + path, path, limits));
}

Client::Client(std::string host, const std::string& socket_path, ClientLimits limits)
    : host_(std::move(host)),
      socket_path_(socket_path),
      limits_(limits),
      http_(HttpClientOptions{
          .connect_timeout = kConnectTimeout,
          .unix_socket = socket_path,
          // The daemon does not redirect; an answer that does is not followed.
          .max_requests = 1,
          // No healthy answer comes near this; reading stops there, so a
          // runaway daemon cannot grow the agent's memory.
          .max_body_bytes = kMaxAnswerBytes,
      }) {}

std::unique_ptr<Client> Client::Another() const {
  std::unique_ptr<Client> c(new Client(host_, socket_path_, limits_));
  c->api_version_ = api_version_;
  return c;
}

Result<HttpResponse> Client::Send(const Context& ctx, Duration limit, const std::string& method,
                                  const std::string& path_and_query, bool* connect_failed,
                                  bool partial_body) {
  bool no_connection = false;
  const Context limited = Context::WithTimeout(ctx, limit);
  auto resp = http_.Do(
      limited, HttpRequest{method, std::string(kBaseUrl) + path_and_query, {}, "", partial_body},
      &no_connection);
  if (connect_failed != nullptr) *connect_failed = no_connection;
  if (resp) return resp;
  const Error& err = resp.error();
  if (err.IsDeadlineExceeded() && !ctx.Done()) {
    // The request's own limit, not the caller's: the daemon took the
    // request and did not answer.
    return Wrapf(err, "no answer from the Docker daemon at {} within {}", host_,
                 FormatDuration(limit));
  }
  // The end of the context is the caller's doing, not the daemon's.
  if (err.IsCanceled() || err.IsDeadlineExceeded()) return err;
  if (no_connection) {
    if (err.Errno() == EACCES || err.Errno() == EPERM) {
      return Wrapf(err,
                   "permission denied while trying to connect to the Docker daemon socket at {}",
                   host_);
    }
    return Errorf("Cannot connect to the Docker daemon at {}. Is the docker daemon running?",
                  host_);
  }
  return Wrap(err, "error during connect");
}

Client::PingOutcome Client::DoPing(const Context& ctx) {
  bool connect_failed = false;
  auto head = Send(ctx, limits_.ping, "HEAD", "/_ping", &connect_failed);
  if (head) {
    if (head->status == 200 || head->status == 500) {
      Status status = CheckResponse(*head);
      return {std::move(*head), std::move(status)};
    }
  } else if (connect_failed || ctx.Done() || head.error().IsDeadlineExceeded()) {
    // A GET would meet the same missing daemon, silent daemon or ended
    // context.
    return {std::nullopt, head.error()};
  }
  auto get = Send(ctx, limits_.ping, "GET", "/_ping", nullptr);
  if (!get) return {std::nullopt, get.error()};
  Status status = CheckResponse(*get);
  return {std::move(*get), std::move(status)};
}

Status Client::Ping(const Context& ctx) { return DoPing(ctx).status; }

std::string Client::Negotiate(const Context& ctx) {
  if (!api_version_.empty()) return api_version_;
  PingOutcome ping = DoPing(ctx);
  if (!ping.answer) {
    // Without any answer nothing is known of the daemon: this request goes
    // out with the oldest version, and the next one asks again rather than
    // being held to that for the life of the process.
    return std::string(kFallbackApiVersion);
  }
  const std::string stated = ping.answer->Header("API-Version");
  api_version_ = IsApiVersion(stated) ? std::string(LowerApiVersion(kClientApiVersion, stated))
                                      : std::string(kFallbackApiVersion);
  return api_version_;
}

Result<HttpResponse> Client::GetVersioned(const Context& ctx, const std::string& path_and_query,
                                          bool partial_body) {
  const std::string version = Negotiate(ctx);
  auto resp =
      Send(ctx, limits_.request, "GET", "/v" + version + path_and_query, nullptr, partial_body);
  if (!resp) return resp;
  if (auto s = CheckResponse(*resp); !s) return s.error();
  return resp;
}

Result<std::vector<ContainerSummary>> Client::ContainerList(const Context& ctx) {
  auto resp = GetVersioned(ctx, "/containers/json?all=1");
  if (!resp) return resp.error();
  return ParseContainerList(resp->body);
}

Result<std::string> Client::ContainerStatsOneShot(const Context& ctx, const std::string& id) {
  if (id.empty()) return Error("empty container ID");
  auto resp =
      GetVersioned(ctx, "/containers/" + EscapePathSegment(id) + "/stats?one-shot=1&stream=0");
  if (!resp) return resp.error();
  return std::move(resp->body);
}

Result<ContainerDetails> Client::ContainerInspect(const Context& ctx, const std::string& id) {
  if (id.empty()) return Error("empty container ID");
  auto resp = GetVersioned(ctx, "/containers/" + EscapePathSegment(id) + "/json");
  if (!resp) return resp.error();
  return ParseContainerDetails(resp->body);
}

Result<Client::LogAnswer> Client::ContainerLogs(const Context& ctx, const std::string& id,
                                                std::string_view query) {
  if (id.empty()) return Error("empty container ID");
  auto resp = GetVersioned(ctx,
                           fmt::format("/containers/{}/logs?stdout=1&stderr=1&timestamps=1{}",
                                       EscapePathSegment(id), query),
                           /*partial_body=*/true);
  if (!resp) return resp.error();
  // The caller's end is not a cut answer: nothing of it is to be shipped.
  if (resp->body_error && ctx.Done()) return *resp->body_error;
  return LogAnswer{std::move(resp->body), !resp->body_error.has_value()};
}

}  // namespace rookvale::docker
