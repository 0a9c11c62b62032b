#include "transport/sender.h"

#include "support/http_url.h"
#include "support/json.h"
#include "support/os.h"
#include "support/text.h"

namespace rookvale::transport {
namespace {

constexpr int kAttempts = 4;

// Bytes of an answer body quoted in an error: enough for any message a
// server words for people, while an answer of megabytes (a proxy's page, a
// server dumping its state) cannot flood the log once per cycle.
constexpr std::size_t kMaxQuotedBody = 2048;
// The server answers with a status and at most a short JSON object (the
// registration's token and lab id); nothing healthy comes near this, and a
// proxy's runaway answer costs at most this much memory for a moment.
constexpr std::size_t kMaxAnswerBytes = 256 << 10;

// A log batch counts on any 2xx: its read positions move only on delivery,
// so a success taken for a failure would ship the same lines again every
// cycle. Metrics count on MetricsAccepted alone.
bool Accepted(long status, bool any_success) {
  if (any_success) return status >= 200 && status <= 299;
  return MetricsAccepted(status);
}

// A 404 names the URL: a wrong path or a trailing slash in the endpoint is
// then there to see. A 401 is of its own kind, so the caller can tell the
// user once what to do about it.
Error AnswerError(const std::string& url, const HttpResponse& resp) {
  const std::string body = CutText(resp.body, kMaxQuotedBody);
  if (resp.status == 404) return Errorf("API returned HTTP 404 for {}: {}", RedactUrl(url), body);
  return Error(fmt::format("API returned HTTP {}: {}", resp.status, body),
               resp.status == 401 ? Error::Kind::kUnauthorized : Error::Kind::kOther);
}

}  // namespace

bool MetricsAccepted(long status) { return status == 200 || status == 202; }

void StampPayload(Payload& payload, const ServerAccount& account) {
  payload.lab_id = account.lab_id;
  payload.hostname = account.hostname;
}

Sender::Sender(ServerAccount account, std::string version, SenderOptions options)
    : account_(std::move(account)),
      user_agent_(version.empty() ? "rookvale/unknown" : "rookvale/" + version),
      options_(options),
      http_(
          HttpClientOptions{.timeout = options.request_timeout, .max_body_bytes = kMaxAnswerBytes}),
      rng_(std::random_device{}()) {}

Status Sender::Send(const Context& ctx, Payload payload) {
  StampPayload(payload, account_);
  auto body = Marshal(&payload);
  if (!body) return Wrap(body.error(), "marshaling payload");
  return Deliver(ctx, account_.api_endpoint + "/ingest", *body, "metrics");
}

Status Sender::SendLogs(const Context& ctx, const std::vector<LogEntry>& entries,
                        long* http_status) {
  if (http_status != nullptr) *http_status = 0;
  if (entries.empty()) return Ok();
  LogPayload payload;
  payload.entries = entries;
  auto body = Marshal(&payload);
  if (!body) return Wrap(body.error(), "marshaling log payload");
  return Deliver(ctx, fmt::format("{}/lab/{}/logs", account_.api_endpoint, account_.lab_id), *body,
                 "logs", http_status, /*any_success=*/true);
}

HttpRequest Sender::AuthorizedPost(const std::string& url, const std::string& body) const {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = body;
  // Once a status arrived the attempt has its answer: a body cut short or
  // trickling past the limit must not send the same payload again.
  req.partial_body_ok = true;
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + account_.token},
                 {"User-Agent", user_agent_}};
  return req;
}

Status Sender::Deliver(const Context& ctx, const std::string& url, const std::string& body,
                       std::string_view what, long* http_status, bool any_success) {
  if (Status s = ValidateUrl(url); !s) return Wrap(s.error(), "creating request");
  const HttpRequest req = AuthorizedPost(url, body);
  Duration delay = options_.backoff_base;
  std::optional<Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      const auto half = delay.count() / 2;
      Duration extra{0};
      if (half > 0)
        extra = Duration(std::uniform_int_distribution<std::int64_t>(0, half - 1)(rng_));
      if (ctx.WaitFor(delay + extra)) return *ctx.Err();
      delay *= 2;
    }
    if (ctx.WaitUntil(not_before_)) return *ctx.Err();
    auto resp = http_.Do(ctx, req);
    if (!resp) {
      last = Wrap(resp.error(), fmt::format("sending {}", what));
      continue;
    }
    if (http_status != nullptr) *http_status = resp->status;
    if (Accepted(resp->status, any_success)) return Ok();
    last = AnswerError(url, *resp);
    if (resp->status == 429 || resp->status == 503) {
      if (auto wait = resp->RetryAfter(SystemWallClock())) {
        const Duration hold = std::min(*wait, options_.max_retry_after);
        not_before_ = DeadlineAfter(Context::Clock::now(), hold);
        // A wait beyond the next retry's is left to a later cycle rather
        // than held here, where it would delay the cycle.
        if (hold > delay)
          return Errorf("API returned HTTP {} (retry after {}): {}", resp->status,
                        FormatDuration(hold), CutText(resp->body, kMaxQuotedBody));
      }
    }
    if (resp->status >= 400 && resp->status <= 499) return *last;
  }
  return Wrapf(*last, "after {} retries", kAttempts - 1);
}

Result<HttpResponse> Sender::SendOnce(const Context& ctx, Payload payload) {
  StampPayload(payload, account_);
  auto body = Marshal(&payload);
  if (!body) return Wrap(body.error(), "marshaling payload");
  const std::string url = account_.api_endpoint + "/ingest";
  if (Status s = ValidateUrl(url); !s) return Wrap(s.error(), "creating request");
  auto resp = http_.Do(ctx, AuthorizedPost(url, *body));
  if (!resp) return Wrap(resp.error(), "sending metrics");
  resp->body = CutText(resp->body, kMaxQuotedBody);
  return resp;
}

Result<RegisterResult> Sender::Register(std::string_view admin_secret) {
  auto host = OsHostname();
  JsonWriter w;
  w.BeginObject();
  WriteJsonField(w, "hostname", host ? *host : std::string("unknown"));
  w.EndObject();
  auto body = std::move(w).Finish();
  if (!body) return Wrap(body.error(), "marshaling registration body");

  const std::string url = account_.api_endpoint + "/register";
  if (Status s = ValidateUrl(url); !s) return Wrap(s.error(), "creating request");
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = *body;
  req.partial_body_ok = true;
  req.headers = {{"Content-Type", "application/json"}};
  if (!admin_secret.empty()) req.headers.emplace_back("X-Admin-Secret", std::string(admin_secret));
  auto resp = http_.Do(Context(), req);
  if (!resp) return Wrap(resp.error(), "registration request failed");
  if (resp->status != 200 && resp->status != 201)
    return Errorf("registration failed (HTTP {}): {}", resp->status,
                  CutText(resp->body, kMaxQuotedBody));

  return ParseRegisterResponse(resp->body);
}

Result<RegisterResult> ParseRegisterResponse(std::string_view body) {
  auto doc = ParseFirstJsonValue(body);
  if (!doc) return Wrap(doc.error(), "parsing registration response");
  RegisterResult result;
  for (auto [key, out] : {std::pair{"token", &result.token}, {"lab_id", &result.lab_id}}) {
    if (Status s = JsonDecoder().Field(*doc, "", key, *out); !s)
      return Wrap(s.error(), "parsing registration response");
  }
  return result;
}

}  // namespace rookvale::transport
