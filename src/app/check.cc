/*
 * Performs one collection by hand and turns the outcome into text and an exit status. Both entry
 * points share a helper that builds fresh collectors, gathers once and prints the summary to
 * stderr, which leaves stdout to the payload or the server's answer. After that, one path stamps
 * and prints the payload itself, while the other moves it into the sender and judges the HTTP
 * status that comes back.
 */
#include "app/check.h"

#include <fmt/format.h>

#include "app/collectors.h"
#include "support/http_url.h"
#include "support/json.h"
#include "support/log.h"

namespace rookvale::app {
namespace {

// The "error" text a collector's record carries, if any.
std::string RecordError(const transport::Payload& payload, const std::string& name) {
  auto it = payload.collectors.find(name);
  if (it == payload.collectors.end() || !it->second) return "";
  // The record is reachable here only through its base type, so its "error" is found by writing it
  // as JSON and parsing that back. A failure at any step gives "", which the summary takes as no
  // error.
  auto text = Marshal(it->second.get());
  if (!text) return "";
  auto doc = ParseJson(*text);
  if (!doc || !doc->is_object()) return "";
  std::string error;
  if (!DecodeStringField(*doc, "error", error)) return "";
  return error;
}

struct Collected {
  transport::Payload payload;
  bool all_ok = true;
};

Collected CollectOnce(const config::Config& cfg, const host::HostPaths& host_paths) {
  CollectorList collectors = BuildCollectors(cfg, host_paths);
  std::vector<CollectorOutcome> outcomes;
  Collected c;
  c.payload = Gather(Context(), collectors, &c.all_ok, &outcomes);
  PrintSummary(stderr, outcomes, c.payload);
  return c;
}

}  // namespace

void PrintSummary(std::FILE* out, const std::vector<CollectorOutcome>& outcomes,
                  const transport::Payload& payload) {
  std::string text;
  for (const auto& o : outcomes) {
    // First match wins. Gather stores no record for a collector that was not ready or failed, so
    // only a stored record is searched for its own error.
    std::string state;
    if (!o.ready)
      state = "not available";
    else if (o.error)
      state = "error: " + o.error->Message();
    else if (std::string own = RecordError(payload, o.name); !own.empty())
      state = own;
    else
      state = "ok";
    // The cast truncates: 900 microseconds print as 0 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count();
    text += fmt::format("  {:<10} {} ({} ms)\n", o.name, state, ms);
  }
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

int RunOnce(const config::Config& cfg, const host::HostPaths& host_paths) {
  Collected c = CollectOnce(cfg, host_paths);
  transport::StampPayload(c.payload, {cfg.api_endpoint, cfg.token, cfg.lab_id, cfg.hostname});
  auto json = Marshal(&c.payload);
  if (!json) {
    LogError("Failed to encode payload: {}", json.error());
    return 1;
  }
  std::fwrite(json->data(), 1, json->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Only a failed Collect clears all_ok. A collector that was not ready, or whose record carries
  // its own "error", still exits 0.
  return c.all_ok ? 0 : 1;
}

int RunCheck(const config::Config& cfg, const host::HostPaths& host_paths,
             transport::Sender& sender) {
  Collected c = CollectOnce(cfg, host_paths);
  const std::string url = RedactUrl(cfg.api_endpoint + "/ingest");
  auto answer = sender.SendOnce(Context(), std::move(c.payload));
  if (!answer) {
    fmt::print("Sending to {} failed: {}\n", url, answer.error());
    std::fflush(stdout);
    return 1;
  }
  // The running agent's own rule, so that a check passes only when the
  // agent's sends would.
  const bool accepted = transport::MetricsAccepted(answer->status);
  fmt::print("{} answered HTTP {}{}{}\n", url, answer->status, answer->body.empty() ? "" : ": ",
             answer->body);
  fmt::print("{}\n", accepted ? "The server accepted the payload."
                              : "The server did not accept the payload.");
  std::fflush(stdout);
  // c.all_ok plays no part here: a failed collector shows in the summary, but the status follows
  // the server's answer alone.
  return accepted ? 0 : 1;
}

}  // namespace rookvale::app
