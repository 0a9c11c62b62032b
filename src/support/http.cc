#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/http_errors.h"
#include "support/http_redirect.h"
#include "support/http_transfer.h"
#include "support/http_url.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale {
namespace {

using Clock = Context::Clock;

// curl bounds its own waits by its internal timers, so this cap only matters
// when neither the client nor the context sets an end; it just has to fit in
// the int that curl_multi_poll takes.
constexpr int kMaxPollMs = 60 * 60 * 1000;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An HTTP date in any of the three forms a recipient must accept:
//   Sun, 06 Nov 1994 08:49:37 GMT   (the one senders use)
//   Sunday, 06-Nov-94 08:49:37 GMT  (RFC 850; a two-digit year before 70 is 20xx)
//   Sun Nov  6 08:49:37 1994        (asctime)
// Counted with <chrono>'s calendar rather than curl_getdate, whose time_t
// ends in 2038 on 32-bit ARM. The weekday is not checked.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text) {
  std::vector<std::string_view> f;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find_first_of(" ,-:", pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > pos) f.push_back(text.substr(pos, stop - pos));
    pos = stop + 1;
  }
  std::string_view day, month, year, hms[3];
  if (f.size() == 8 && f[7] == "GMT") {
    day = f[1], month = f[2], year = f[3], hms[0] = f[4], hms[1] = f[5], hms[2] = f[6];
  } else if (f.size() == 7) {
    month = f[1], day = f[2], hms[0] = f[3], hms[1] = f[4], hms[2] = f[5], year = f[6];
  } else {
    return std::nullopt;
  }
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto* m = std::find(std::begin(kMonths), std::end(kMonths), month);
  const auto d = ParseUint(day);
  auto y = ParseUint(year);
  if (m == std::end(kMonths) || !d || !y || *d > 31 || *y > 9999) return std::nullopt;
  if (year.size() == 2) *y += *y < 70 ? 2000 : 1900;
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto v = ParseUint(hms[i]);
    if (!v || *v > (i == 0 ? 23u : i == 1 ? 59u : 60u)) return std::nullopt;  // 60: a leap second
    parts[i] = *v;
  }
  const std::chrono::year_month_day date{
      std::chrono::year(static_cast<int>(*y)),
      std::chrono::month(static_cast<unsigned>(m - std::begin(kMonths) + 1)),
      std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(parts[0]) +
         std::chrono::minutes(parts[1]) + std::chrono::seconds(parts[2]);
}

// The first of the variables that is set and not empty, or "".
std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

// The proxy for a URL from the environment, lower case first as most tools
// read them. libcurl ignores HTTP_PROXY on purpose (a CGI program gets it
// from a request's Proxy header); the agent is no CGI program, and users set
// it in a unit's Environment= lines. "" means none.
std::string ProxyFor(const std::string& url) {
  auto origin = ParseUrlOrigin(url);
  if (!origin) return "";
  if (origin->scheme == "https") return FirstEnv({"https_proxy", "HTTPS_PROXY"});
  if (origin->scheme == "http") return FirstEnv({"http_proxy", "HTTP_PROXY"});
  return "";
}

}  // namespace

using http_internal::BuildHeaders;
using http_internal::CheckRequest;
using http_internal::OnBody;
using http_internal::OnHeader;
using http_internal::OnRequestStart;
using http_internal::Slist;
using http_internal::Transfer;

std::optional<Duration> HttpResponse::RetryAfter(WallTime now) const {
  const std::string value(TrimSpace(Header("Retry-After")));
  if (value.empty()) return std::nullopt;
  // A day is far beyond any wait an agent honours; the cap keeps the
  // arithmetic away from overflow.
  constexpr std::int64_t kMaxSeconds = 86400;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    std::int64_t secs = 0;
    for (char c : value) {
      secs = secs * 10 + (c - '0');
      if (secs > kMaxSeconds) return std::chrono::seconds(kMaxSeconds);
    }
    return std::chrono::seconds(secs);
  }
  const std::optional<std::chrono::sys_seconds> at = ParseHttpDate(value);
  if (!at) return std::nullopt;
  const std::int64_t secs = (*at - std::chrono::floor<std::chrono::seconds>(now)).count();
  return std::chrono::seconds(std::clamp<std::int64_t>(secs, 0, kMaxSeconds));
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return "";
}

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  // The proxy of the current hop; "" for none.
  std::string proxy;

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {
    GlobalInit();
    Open();
  }
  ~Impl() { Close(); }

  // The connection pool lives in the multi handle, so a fresh pair of
  // handles is a client without kept connections.
  void Open() {
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  void Close() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  enum class End { kFinished, kContextEnded, kTimedOut };
  struct Outcome {
    End end = End::kFinished;
    CURLcode code = CURLE_OK;
  };

  void Configure(const HttpHop& hop, curl_slist* headers, Transfer* t) {
    curl_easy_reset(easy);
    errbuf[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    // URLs are sent as they were concatenated: "/./", "/../" and "//" reach
    // the server, which may route on them.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Redirects are followed here, so every hop gets this check.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnRequestStart);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, t);
    proxy.clear();
    if (!options.unix_socket.empty()) {
      curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, options.unix_socket.c_str());
    } else {
      proxy = ProxyFor(hop.url);
      const std::string no_proxy = FirstEnv({"no_proxy", "NO_PROXY"});
      curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    }
    // Set even when empty: "" keeps curl from reading the variables itself.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    if (options.connect_timeout > Duration::zero()) {
      // curl takes a long, 32 bits on armhf: a longer wait is the same as
      // no limit short of 24 days.
      const std::int64_t ms =
          std::chrono::ceil<std::chrono::milliseconds>(options.connect_timeout).count();
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min<std::int64_t>(ms, LONG_MAX)));
    }
    ConfigureMethod(hop);
  }

  void ConfigureMethod(const HttpHop& hop) {
    const bool send_body =
        !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (hop.method == "HEAD") {
      // Only NOBODY tells curl not to wait for the body that Content-Length announces.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && hop.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      if (send_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.data());
      }
    }
  }

  // How long curl may wait for its sockets before this loop looks again.
  static int PollMs(const Context& ctx, std::optional<Clock::time_point> limit,
                    Clock::time_point now) {
    std::optional<Clock::time_point> until = limit;
    if (auto d = ctx.Deadline(); d && (!until || *d < *until)) until = d;
    if (!until) return kMaxPollMs;
    // Rounded up so that a wait shorter than a millisecond does not spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, kMaxPollMs));
  }

  Outcome Run(const Context& ctx, std::optional<Clock::time_point> limit) {
    Outcome out;
    curl_multi_add_handle(multi, easy);
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        out.code = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      bool finished = false;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          finished = true;
          out.code = msg->data.result;
        }
      }
      if (finished) break;
      if (ctx.Done()) {
        out.end = End::kContextEnded;
        break;
      }
      const auto now = Clock::now();
      if (limit && now >= *limit) {
        out.end = End::kTimedOut;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, PollMs(ctx, limit, now), nullptr);
    }
    // Removing a transfer that has not finished closes its connection, so a
    // half-read answer is never mistaken for the start of the next one.
    curl_multi_remove_handle(multi, easy);
    return out;
  }

  // One request of the exchange. On success the answer, with the redirect
  // target (if curl could resolve one) in *target.
  Result<HttpResponse> Exchange(const Context& ctx, const HttpHop& hop, bool partial_body_ok,
                                std::optional<Clock::time_point> limit, bool redirected,
                                bool* connect_failed, std::optional<std::string>* target) {
    Transfer t;
    t.headers_only = options.headers_only;
    t.max_body = options.max_body_bytes;
    Slist headers = BuildHeaders(hop);
    Configure(hop, headers.get(), &t);
    Outcome out = Run(ctx, limit);

    const bool stopped_on_purpose = out.code == CURLE_WRITE_ERROR && t.stopped_after_headers;
    const bool failed = out.end != End::kFinished || (out.code != CURLE_OK && !stopped_on_purpose);
    if (!failed) return Answer(std::move(t.response), hop, target);
    Error cause = Failure(ctx, hop, limit, redirected, out, t, connect_failed);
    if (t.answered && partial_body_ok) {
      HttpResponse resp = Answer(std::move(t.response), hop, target);
      resp.body_error = std::move(cause);
      return resp;
    }
    return cause;
  }

  // Why a transfer failed.
  Error Failure(const Context& ctx, const HttpHop& hop, std::optional<Clock::time_point> limit,
                bool redirected, const Outcome& out, const Transfer& t, bool* connect_failed) {
    // A transfer that broke while the context or the time limit ran out broke
    // because of that; the curl detail would only hide the reason.
    if (out.end == End::kContextEnded || ctx.Done()) return *ctx.Err();
    if (out.end == End::kTimedOut || (limit && Clock::now() >= *limit)) {
      return Errorf("request timed out after {}", FormatDuration(options.timeout));
    }
    Error cause = Errorf("answer larger than {} bytes", options.max_body_bytes);
    if (t.requests > 1) {
      cause = Error("server closed the connection without answering");
    } else if (!t.over_cap) {
      cause = DescribeFailure(out, hop, connect_failed);
    }
    if (redirected) return Wrapf(cause, "redirected to {}", Quote(RedactUrl(hop.url)));
    return cause;
  }

  Error DescribeFailure(const Outcome& out, const HttpHop& hop, bool* connect_failed) {
    // Curl's own time limit covers only connecting: the overall one is
    // enforced above.
    if (connect_failed != nullptr) {
      *connect_failed = out.code == CURLE_COULDNT_CONNECT || out.code == CURLE_OPERATION_TIMEDOUT;
    }
    CurlFailure failure{out.code, errbuf, 0, !proxy.empty()};
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &failure.os_errno);
    return DescribeCurlFailure(failure, hop.url, options);
  }

  HttpResponse Answer(HttpResponse resp, const HttpHop& hop, std::optional<std::string>* target) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &resp.status);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    resp.url = effective != nullptr ? effective : hop.url;
    char* redirect = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect != nullptr) *target = redirect;
    return resp;
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

void HttpClient::CloseIdleConnections() {
  impl_->Close();
  impl_->Open();
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) {
  return Do(ctx, request, nullptr);
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request,
                                    bool* connect_failed) {
  if (connect_failed != nullptr) *connect_failed = false;
  // Only a failure is described, so the text is made only then.
  auto where = [&request] {
    return fmt::format("{} {}", request.method, Quote(RedactUrl(request.url)));
  };
  if (impl_->multi == nullptr || impl_->easy == nullptr) {
    if (auto err = ctx.Err()) return Wrap(*err, where());
    return Errorf("{}: out of memory", where());
  }
  if (Status s = CheckRequest(ctx, request); !s) return Wrap(s.error(), where());

  const HttpClientOptions& opts = impl_->options;
  std::optional<Clock::time_point> limit;
  if (opts.timeout > Duration::zero()) limit = DeadlineAfter(Clock::now(), opts.timeout);
  const int max_requests = std::max(1, opts.max_requests);

  // Wakes the poll at once; curl_multi_wakeup is the one multi call that is
  // safe from another thread.
  CURLM* multi = impl_->multi;
  auto wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });

  HttpHop hop{request.method, request.url, request.headers, request.body};
  for (int n = 1;; ++n) {
    std::optional<std::string> target;
    auto resp =
        impl_->Exchange(ctx, hop, request.partial_body_ok, limit, n > 1, connect_failed, &target);
    if (!resp) return Wrap(resp.error(), where());
    if (!IsRedirectStatus(resp->status) || resp->Header("Location").empty()) return resp;
    if (!target) {
      return Errorf("{}: redirect to invalid location {}", where(),
                    Quote(RedactUrl(resp->Header("Location"))));
    }
    if (n >= max_requests) {
      return Errorf("{}: stopped after {} redirect{}", where(), n, n == 1 ? "" : "s");
    }
    FollowRedirect(resp->status, std::move(*target), hop);
  }
}

}  // namespace rookvale
