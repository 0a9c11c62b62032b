#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/error.h"
#include "support/quote.h"

namespace rookvale {
namespace {

using Clock = Context::Clock;

// curl bounds its own waits by its internal timers, so this cap only matters
// when neither the client nor the context sets an end; it just has to fit in
// the int that curl_multi_poll takes.
constexpr int kMaxPollMs = 60 * 60 * 1000;

// Credentials meant for one origin; they must not follow a redirect to another.
constexpr std::string_view kOriginBoundHeaders[] = {"Authorization", "Cookie", "X-Admin-Secret"};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// A value must not be able to end its header line and start another.
bool IsSafeHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

void RemoveHeader(std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl words its details like sentences ("Failed to connect ..."); in an
// error chain every part is lower-case, but names such as "SSL" or "OpenSSL"
// keep their capitals.
std::string LowerFirstWord(std::string s) {
  size_t end = 0;
  while (end < s.size() && std::isalpha(static_cast<unsigned char>(s[end]))) ++end;
  bool word_is_capitalised =
      end >= 2 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::all_of(s.begin() + 1, s.begin() + static_cast<long>(end),
                  [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  if (word_is_capitalised) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Whether curl may pick a proxy from the environment (it ignores HTTP_PROXY
// in upper case).
bool ProxyFromEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> ParseUrl(const std::string& url) {
  CURLU* h = curl_url();
  if (h == nullptr) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts p;
    auto get = [&](CURLUPart what, unsigned flags, std::string* out) {
      char* v = nullptr;
      if (curl_url_get(h, what, &v, flags) != CURLUE_OK) return false;
      *out = v;
      curl_free(v);
      return true;
    };
    if (get(CURLUPART_SCHEME, 0, &p.scheme) && get(CURLUPART_HOST, 0, &p.host) &&
        get(CURLUPART_PORT, CURLU_DEFAULT_PORT, &p.port)) {
      for (char& c : p.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : p.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      parts = std::move(p);
    }
  }
  curl_url_cleanup(h);
  return parts;
}

bool SameOrigin(const std::string& a, const std::string& b) {
  auto pa = ParseUrl(a);
  auto pb = ParseUrl(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

// One request of a possibly redirected exchange.
struct Hop {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// State the curl callbacks fill during one transfer.
struct Transfer {
  HttpResponse response;
  bool headers_only = false;
  // Between a status line and the blank line that ends its headers; lines
  // outside of that are trailers and not kept.
  bool in_headers = false;
  long status = 0;
  bool stopped_after_headers = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (StartsWith(line, "HTTP/")) {
    // Each response (1xx, redirect or final) starts afresh so that only the
    // final answer's headers are returned.
    t->response.headers.clear();
    t->response.body.clear();
    t->response.reason.clear();
    t->in_headers = true;
    t->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t i = sp + 1;
      for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status = t->status * 10 + (line[i] - '0');
      }
      t->response.reason = std::string(TrimSpace(line.substr(i)));
    }
    return len;
  }
  if (!t->in_headers) return len;
  if (line.empty()) {
    t->in_headers = false;
    bool informational = t->status < 200;
    bool redirect = IsRedirectStatus(t->status) && !t->response.Header("Location").empty();
    if (t->headers_only && !informational && !redirect) {
      // Returning less than len makes curl abort with CURLE_WRITE_ERROR and
      // close the connection, so the unread body never reaches a later request.
      t->stopped_after_headers = true;
      return 0;
    }
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding continues the previous value.
    if (!t->response.headers.empty()) {
      auto& value = t->response.headers.back().second;
      value += ' ';
      value += TrimSpace(line);
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(TrimSpace(line.substr(colon + 1))));
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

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

  void Configure(const Hop& hop, curl_slist* headers, Transfer* t) {
    curl_easy_reset(easy);
    errbuf[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    // Redirects are followed here, so every hop gets this check.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    if (!options.unix_socket.empty()) {
      curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, options.unix_socket.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (options.connect_timeout > Duration::zero()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(options.connect_timeout).count();
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
    }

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

  Slist BuildHeaders(const Hop& hop) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next != nullptr) list = next;
    };
    for (const auto& [name, value] : hop.headers) {
      // curl drops "Name:" as a removal; "Name;" is its way to send it empty.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Without these curl would add a form Content-Type to bodies and wait for
    // "100 Continue" before sending larger ones.
    if (!HasHeader(hop.headers, "Content-Type")) add("Content-Type:");
    if (!HasHeader(hop.headers, "Expect")) add("Expect:");
    return Slist(list);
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
      std::optional<Clock::time_point> until = limit;
      if (auto d = ctx.Deadline(); d && (!until || *d < *until)) until = d;
      int wait_ms = kMaxPollMs;
      if (until) {
        // Rounded up so that a wait shorter than a millisecond does not spin.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(ms, 0, kMaxPollMs));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // Removing a transfer that has not finished closes its connection, so a
    // half-read answer is never mistaken for the start of the next one.
    curl_multi_remove_handle(multi, easy);
    return out;
  }

  // What failed, in words a user can act on; the caller adds method and URL.
  Error Describe(CURLcode code, const Hop& hop) {
    std::string detail =
        TrimSpace(errbuf).empty() ? curl_easy_strerror(code) : std::string(TrimSpace(errbuf));
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    auto strip = [](std::string s, std::string_view prefix) {
      return StartsWith(s, prefix) ? s.substr(prefix.size()) : s;
    };
    switch (code) {
      case CURLE_COULDNT_CONNECT: {
        if (!options.unix_socket.empty()) {
          Error cause = os_errno != 0 ? Error::FromErrno(static_cast<int>(os_errno))
                                      : Error(LowerFirstWord(detail));
          return Wrapf(cause, "connecting to unix socket {}", Quote(options.unix_socket));
        }
        if (os_errno == 0) return Errorf("could not connect: {}", LowerFirstWord(detail));
        Error cause = Error::FromErrno(static_cast<int>(os_errno));
        // Through a proxy the refusal may be the proxy's; curl's detail names
        // the address it actually tried ("Failed to connect to H port P ...").
        if (ProxyFromEnvironment()) {
          return Wrap(cause, LowerFirstWord(detail.substr(0, detail.find(": "))));
        }
        return cause;
      }
      case CURLE_COULDNT_RESOLVE_HOST: {
        auto parts = ParseUrl(hop.url);
        return Errorf("could not resolve host {}", parts ? parts->host : hop.url);
      }
      case CURLE_COULDNT_RESOLVE_PROXY:
        return Errorf("could not resolve proxy: {}", LowerFirstWord(detail));
      case CURLE_OPERATION_TIMEDOUT:
        // The overall limit is enforced outside curl, so only connecting
        // (curl's connect timeout, which has a default) ends up here.
        if (options.connect_timeout > Duration::zero()) {
          return Errorf("connection timed out after {}", FormatDuration(options.connect_timeout));
        }
        return Errorf("connection timed out: {}", LowerFirstWord(detail));
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        return Errorf("TLS certificate problem: {}",
                      strip(strip(detail, "SSL certificate problem: "), "SSL: "));
      case CURLE_SSL_CONNECT_ERROR:
        return Errorf("TLS handshake failed: {}", detail);
      case CURLE_SSL_CACERT_BADFILE:
        return Errorf("TLS CA certificates could not be loaded: {}", detail);
      case CURLE_SSL_CERTPROBLEM:
        return Errorf("TLS client certificate problem: {}", detail);
      case CURLE_SEND_ERROR:
        return Wrap(os_errno != 0 ? Error::FromErrno(static_cast<int>(os_errno))
                                  : Error(LowerFirstWord(detail)),
                    "sending the request");
      case CURLE_RECV_ERROR:
        return Wrap(os_errno != 0 ? Error::FromErrno(static_cast<int>(os_errno))
                                  : Error(LowerFirstWord(detail)),
                    "reading the answer");
      case CURLE_GOT_NOTHING:
        return Error("server closed the connection without answering");
      case CURLE_PARTIAL_FILE:
        return Errorf("answer cut short: {}", LowerFirstWord(detail));
      case CURLE_WEIRD_SERVER_REPLY:
        return Errorf("malformed answer: {}", LowerFirstWord(detail));
      case CURLE_URL_MALFORMAT:
        return Errorf("invalid URL: {}", LowerFirstWord(detail));
      case CURLE_UNSUPPORTED_PROTOCOL: {
        // curl reports a reply without a status line as an HTTP/0.9 answer.
        if (detail.find("HTTP/0.9") != std::string::npos) {
          return Error("malformed answer: no HTTP status line");
        }
        auto parts = ParseUrl(hop.url);
        if (parts) return Errorf("unsupported URL scheme {}", Quote(parts->scheme));
        return Errorf("unsupported protocol: {}", LowerFirstWord(detail));
      }
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return Errorf("HTTP/2 error: {}", detail);
      case CURLE_PROXY:
        return Errorf("proxy error: {}", LowerFirstWord(detail));
      case CURLE_OUT_OF_MEMORY:
        return Error("out of memory");
      default: {
        std::string what = LowerFirstWord(curl_easy_strerror(code));
        if (detail == curl_easy_strerror(code)) return Error(what);
        return Errorf("{}: {}", what, LowerFirstWord(detail));
      }
    }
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
  const std::string where = fmt::format("{} {}", request.method, Quote(request.url));
  if (auto err = ctx.Err()) return Wrap(*err, where);
  if (impl_->multi == nullptr || impl_->easy == nullptr) return Errorf("{}: out of memory", where);
  if (!IsToken(request.method)) return Errorf("{}: invalid method", where);
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || !IsSafeHeaderValue(value)) {
      return Errorf("{}: invalid header {}", where, Quote(name));
    }
  }
  if (!ParseUrl(request.url)) return Errorf("{}: invalid URL", where);

  const HttpClientOptions& opts = impl_->options;
  std::optional<Clock::time_point> limit;
  if (opts.timeout > Duration::zero()) limit = Clock::now() + opts.timeout;
  const int max_requests = std::max(1, opts.max_requests);

  // Wakes the poll below at once; curl_multi_wakeup is the one multi call
  // that is safe from another thread.
  CURLM* multi = impl_->multi;
  auto wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });

  Hop hop{request.method, request.url, request.headers, request.body};
  for (int n = 1;; ++n) {
    Transfer t;
    t.headers_only = opts.headers_only;
    Slist headers = impl_->BuildHeaders(hop);
    impl_->Configure(hop, headers.get(), &t);
    Impl::Outcome out = impl_->Run(ctx, limit);

    const bool stopped_on_purpose = out.code == CURLE_WRITE_ERROR && t.stopped_after_headers;
    const bool failed = out.code != CURLE_OK && !stopped_on_purpose;
    // A transfer that broke while the context or the time limit ran out broke
    // because of that; the curl detail would only hide the reason.
    if (out.end == Impl::End::kContextEnded || (failed && ctx.Done())) {
      return Wrap(*ctx.Err(), where);
    }
    if (out.end == Impl::End::kTimedOut || (failed && limit && Clock::now() >= *limit)) {
      return Errorf("{}: request timed out after {}", where, FormatDuration(opts.timeout));
    }
    if (failed) {
      // Curl's own time limit covers only connecting: the overall one is
      // enforced above.
      if (connect_failed != nullptr) {
        *connect_failed = out.code == CURLE_COULDNT_CONNECT || out.code == CURLE_OPERATION_TIMEDOUT;
      }
      Error cause = impl_->Describe(out.code, hop);
      if (n > 1) cause = Wrapf(cause, "redirected to {}", Quote(hop.url));
      return Wrap(cause, where);
    }

    HttpResponse resp = std::move(t.response);
    curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &resp.status);
    char* effective = nullptr;
    curl_easy_getinfo(impl_->easy, CURLINFO_EFFECTIVE_URL, &effective);
    resp.url = effective != nullptr ? effective : hop.url;
    char* target = nullptr;
    curl_easy_getinfo(impl_->easy, CURLINFO_REDIRECT_URL, &target);

    if (!IsRedirectStatus(resp.status) || resp.Header("Location").empty()) return resp;
    if (target == nullptr) {
      return Errorf("{}: redirect to invalid location {}", where, Quote(resp.Header("Location")));
    }
    if (n >= max_requests) {
      return Errorf("{}: stopped after {} redirect{}", where, n, n == 1 ? "" : "s");
    }

    std::string next = target;
    const bool to_get = (resp.status == 303 && hop.method != "HEAD") ||
                        ((resp.status == 301 || resp.status == 302) && hop.method == "POST");
    if (to_get) {
      hop.method = "GET";
      hop.body.clear();
      RemoveHeader(hop.headers, "Content-Type");
      RemoveHeader(hop.headers, "Content-Length");
    }
    if (!SameOrigin(hop.url, next)) {
      for (std::string_view name : kOriginBoundHeaders) RemoveHeader(hop.headers, name);
    }
    hop.url = std::move(next);
  }
}

}  // namespace rookvale
