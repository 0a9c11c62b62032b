#include "collector/services.h"

#include <utility>

#include "support/context.h"
#include "support/http.h"
#include "support/tcp_probe.h"

namespace rookvale::collector {
namespace {

constexpr Duration kDefaultTimeout = std::chrono::seconds(5);
// The first request and nine redirected ones; a tenth redirect fails.
constexpr int kMaxRequests = 10;

double ElapsedWholeMs(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return static_cast<double>(ns / 1'000'000);
}

}  // namespace

void ServiceStatus::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "name", name);
  WriteJsonField(w, "type", type);
  WriteJsonField(w, "endpoint", endpoint);
  WriteJsonField(w, "healthy", healthy);
  WriteJsonField(w, "response_time_ms", response_time_ms);
  if (status_code != 0) {
    w.Key("status_code");
    w.Int(status_code);
  }
  if (!error.empty()) WriteJsonField(w, "error", error);
  w.EndObject();
}

void ServiceMetrics::WriteJson(JsonWriter& w) const {
  w.BeginObject();
  WriteJsonField(w, "services", services);
  w.EndObject();
}

Duration ServiceTimeout(std::string_view timeout) {
  if (timeout.empty()) return kDefaultTimeout;
  auto parsed = ParseDuration(timeout);
  if (!parsed || *parsed <= Duration::zero()) return kDefaultTimeout;
  return *parsed;
}

ServiceChecker::ServiceChecker(std::vector<config::ServiceConfig> services)
    : services_(std::move(services)) {}

Result<Metrics> ServiceChecker::Collect(const Context& /*ctx*/) {
  auto metrics = std::make_shared<ServiceMetrics>();
  metrics->services.reserve(services_.size());
  for (const auto& svc : services_) {
    ServiceStatus status{svc.name, svc.type, svc.endpoint};
    const Duration timeout = ServiceTimeout(svc.timeout);
    const auto start = Clock::now();
    if (svc.type == "tcp") {
      status = CheckTCP(svc.name, svc.type, svc.endpoint, timeout, start);
    } else if (svc.type == "http") {
      status = CheckHTTP(svc.name, svc.type, svc.endpoint, timeout, start);
    } else {
      status.error = "unknown check type: " + svc.type;
    }
    metrics->services.push_back(std::move(status));
  }
  return Metrics(std::move(metrics));
}

ServiceStatus ServiceChecker::CheckHTTP(const std::string& name, const std::string& type,
                                        const std::string& endpoint, Duration timeout,
                                        Clock::time_point start) {
  ServiceStatus status{name, type, endpoint};
  HttpClientOptions options;
  options.timeout = timeout;
  options.max_requests = kMaxRequests;
  options.headers_only = true;
  HttpClient client(options);
  HttpRequest request;
  request.method = "GET";
  request.url = endpoint;
  // A context of its own: shutdown does not cut a probe short.
  auto response = client.Do(Context(), request);
  status.response_time_ms = ElapsedWholeMs(start);
  if (!response) {
    status.error = response.error().Message();
    return status;
  }
  status.status_code = response->status;
  status.healthy = response->status >= 200 && response->status <= 399;
  return status;
}

ServiceStatus ServiceChecker::CheckTCP(const std::string& name, const std::string& type,
                                       const std::string& endpoint, Duration timeout,
                                       Clock::time_point start) {
  ServiceStatus status{name, type, endpoint};
  Status connected = ProbeTcp(endpoint, timeout);
  status.response_time_ms = ElapsedWholeMs(start);
  if (!connected) {
    status.error = connected.error().Message();
    return status;
  }
  status.healthy = true;
  return status;
}

std::unique_ptr<ServiceChecker> NewServiceChecker(std::vector<config::ServiceConfig> services) {
  return std::make_unique<ServiceChecker>(std::move(services));
}

}  // namespace rookvale::collector
