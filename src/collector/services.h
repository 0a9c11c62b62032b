// Service checks: the "services" metrics object. Every configured service is
// probed once per cycle, one after another in configuration order, by an
// HTTP GET of a URL or a plain TCP connect to a host and port, and reported
// as healthy or not with the probe's duration and, for HTTP, the final
// status code. A failed probe is recorded in its own entry; collecting never
// fails. Each probe runs under its own time limit and the cycle's context: at
// shutdown the probe under way is abandoned, the rest are not started, and
// the collection fails with the context's error, so no half-made result is
// sent. Nothing is kept from one cycle to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "support/clock.h"
#include "support/duration.h"
#include "support/json_writer.h"

namespace rookvale::collector {

// One probe result.
struct ServiceStatus {
  std::string name;
  std::string type;  // as configured, even when unknown
  std::string endpoint;
  bool healthy = false;
  // Whole milliseconds from the start of the probe to its end; 0 when no
  // probe was made.
  double response_time_ms = 0;
  // Status of the final HTTP response; 0 (left out) for TCP and failures.
  std::int64_t status_code = 0;
  // What went wrong; empty (left out) when the probe got an answer, which
  // includes 4xx and 5xx responses.
  std::string error;

  void WriteJson(JsonWriter& w) const;
};

// Found by argument-dependent lookup from the list writers in json_writer.h.
inline void WriteJsonValue(JsonWriter& w, const ServiceStatus& s) { s.WriteJson(w); }

struct ServiceMetrics : JsonMarshaler {
  // One entry per configured service, in configuration order.
  std::vector<ServiceStatus> services;

  void WriteJson(JsonWriter& w) const override;
};

// What a check probes with.
enum class CheckKind { kHttp, kTcp, kUnknown };

// The kind a check's type text names, compared byte for byte: "http" and
// "tcp"; anything else ("HTTP", "https", "") is no kind the agent knows, and
// its entry reports "unknown check type: <type>".
CheckKind ParseCheckKind(std::string_view type);

inline constexpr Duration kDefaultServiceTimeout = std::chrono::seconds(5);

// The time limit of a probe: the entry's timeout when it parses as a
// duration and is positive, else 5 seconds, silently. A limit of zero or less
// would let a probe wait without bound, so it falls back like an unparsable
// text.
Duration ServiceTimeout(std::string_view timeout);

// One configured check, read once when the configuration is loaded.
struct ServiceCheck {
  std::string name;
  std::string type;  // as configured; reported as written, even when unknown
  CheckKind kind = CheckKind::kUnknown;
  std::string endpoint;
  Duration timeout = kDefaultServiceTimeout;  // positive
};

class ServiceCollector : public Collector {
 public:
  explicit ServiceCollector(std::vector<ServiceCheck> checks);

  std::string Name() const override { return "services"; }
  // A ServiceMetrics with one entry per check; the context's error when ctx
  // ended before every check was made.
  Result<Metrics> Collect(const Context& ctx) override;

 private:
  // A GET without headers of our own; redirects (301, 302, 303, 307, 308
  // with a Location) followed up to ten requests in all; the limit covers
  // everything up to the final response's headers, and the body is not read.
  static ServiceStatus CheckHTTP(const Context& ctx, const ServiceCheck& check, MonoTime start);
  // A connect to host:port, closed at once; the limit covers the name
  // lookup and connecting.
  static ServiceStatus CheckTCP(const Context& ctx, const ServiceCheck& check, MonoTime start);

  std::vector<ServiceCheck> checks_;
};

// Start-up calls this only with at least one configured check.
std::unique_ptr<ServiceCollector> NewServiceCollector(std::vector<ServiceCheck> checks);

}  // namespace rookvale::collector
