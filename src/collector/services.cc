/*
 * Probes the configured services one after another over HTTP or TCP and reports health and
 * response time for each. Collect walks the checks in order, notes a start time and hands both to
 * the probe for the check's kind, whose returned status becomes that service's entry. A failed
 * probe is recorded in its entry and does not stop the others; only the end of the context fails
 * the whole collection.
 */
#include "collector/services.h"

#include <utility>

#include "support/context.h"
#include "support/http.h"
#include "support/tcp_probe.h"

namespace rookvale::collector {
namespace {

// The first request and nine redirected ones; a tenth redirect fails.
constexpr int kMaxRequests = 10;

// Integer division drops the fraction: 1,999,999 ns gives 1, and anything under a millisecond
// gives 0.
double ElapsedWholeMs(MonoTime start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(MonoClock::now() - start).count();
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
  // Zero means no HTTP status was received, so TCP checks, unknown types and failed requests omit
  // the key.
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

// The match is exact and case-sensitive: "HTTP" yields kUnknown, which Collect turns into an entry
// with an error text.
CheckKind ParseCheckKind(std::string_view type) {
  if (type == "http") return CheckKind::kHttp;
  if (type == "tcp") return CheckKind::kTcp;
  return CheckKind::kUnknown;
}

Duration ServiceTimeout(std::string_view timeout) {
  if (timeout.empty()) return kDefaultServiceTimeout;
  auto parsed = ParseDuration(timeout);
  // Unparsable, zero and negative values fall back to the default just as empty text does, so the
  // result is not an error the caller must handle.
  if (!parsed || *parsed <= Duration::zero()) return kDefaultServiceTimeout;
  return *parsed;
}

ServiceCollector::ServiceCollector(std::vector<ServiceCheck> checks) : checks_(std::move(checks)) {}

Result<Metrics> ServiceCollector::Collect(const Context& ctx) {
  auto metrics = std::make_shared<ServiceMetrics>();
  metrics->services.reserve(checks_.size());
  for (const auto& check : checks_) {
    // Checks not yet started are skipped once the context ends; the test after the loop then
    // discards the partial list.
    if (ctx.Done()) break;
    ServiceStatus status{check.name, check.type, check.endpoint};
    const MonoTime start = MonoClock::now();
    switch (check.kind) {
      case CheckKind::kTcp:
        status = CheckTCP(ctx, check, start);
        break;
      case CheckKind::kHttp:
        status = CheckHTTP(ctx, check, start);
        break;
      case CheckKind::kUnknown:
        status.error = "unknown check type: " + check.type;
        break;
    }
    metrics->services.push_back(std::move(status));
  }
  // A probe cut short by shutdown says nothing about the service.
  if (auto err = ctx.Err()) return *err;
  return Metrics(std::move(metrics));
}

ServiceStatus ServiceCollector::CheckHTTP(const Context& ctx, const ServiceCheck& check,
                                          MonoTime start) {
  ServiceStatus status{check.name, check.type, check.endpoint};
  HttpClientOptions options;
  options.timeout = check.timeout;
  options.max_requests = kMaxRequests;
  options.headers_only = true;
  HttpClient client(options);
  HttpRequest request;
  request.method = "GET";
  request.url = check.endpoint;
  auto response = client.Do(ctx, request);
  // Measured before the result is examined, so failed requests carry a time too.
  status.response_time_ms = ElapsedWholeMs(start);
  if (!response) {
    status.error = response.error().Message();
    return status;
  }
  status.status_code = response->status;
  // After redirects, a final 204 is healthy; a 404 is not, and sets no error text because the
  // request itself succeeded.
  status.healthy = response->status >= 200 && response->status <= 399;
  return status;
}

ServiceStatus ServiceCollector::CheckTCP(const Context& ctx, const ServiceCheck& check,
                                         MonoTime start) {
  ServiceStatus status{check.name, check.type, check.endpoint};
  Status connected = ProbeTcp(ctx, check.endpoint, check.timeout);
  status.response_time_ms = ElapsedWholeMs(start);
  if (!connected) {
    status.error = connected.error().Message();
    return status;
  }
  status.healthy = true;
  return status;
}

std::unique_ptr<ServiceCollector> NewServiceCollector(std::vector<ServiceCheck> checks) {
  return std::make_unique<ServiceCollector>(std::move(checks));
}

}  // namespace rookvale::collector
