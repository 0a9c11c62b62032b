#include "support/http_errors.h"

#include <algorithm>

#include "support/http_url.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale {
namespace {

// curl words its details like sentences ("Failed to connect ..."); in an
// error chain every part is lower-case, but names such as "SSL" or "OpenSSL"
// keep their capitals.
std::string LowerFirstWord(std::string s) {
  size_t end = 0;
  while (end < s.size() && IsAlpha(s[end])) ++end;
  bool word_is_capitalised =
      end >= 2 && IsUpper(s[0]) &&
      std::all_of(s.begin() + 1, s.begin() + static_cast<long>(end), IsLower);
  if (word_is_capitalised) s[0] = AsciiLower(s[0]);
  return s;
}

std::string_view StripPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// The errno when curl recorded one, else curl's own words.
Error Cause(const CurlFailure& f, const std::string& detail) {
  return f.os_errno != 0 ? Error::FromErrno(static_cast<int>(f.os_errno))
                         : Error(LowerFirstWord(detail));
}

Error DescribeConnectFailure(const CurlFailure& f, const std::string& detail,
                             const HttpClientOptions& options) {
  if (!options.unix_socket.empty()) {
    return Wrapf(Cause(f, detail), "connecting to unix socket {}", Quote(options.unix_socket));
  }
  if (f.os_errno == 0) return Errorf("could not connect: {}", LowerFirstWord(detail));
  Error cause = Error::FromErrno(static_cast<int>(f.os_errno));
  // Through a proxy the refusal may be the proxy's; curl's detail names the
  // address it actually tried ("Failed to connect to H port P ...").
  if (f.via_proxy) return Wrap(cause, LowerFirstWord(detail.substr(0, detail.find(": "))));
  return cause;
}

// The failures that are about TLS; nothing for the others.
std::optional<Error> DescribeTlsFailure(CURLcode code, const std::string& detail) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Errorf("TLS certificate problem: {}",
                    StripPrefix(StripPrefix(detail, "SSL certificate problem: "), "SSL: "));
    case CURLE_SSL_CONNECT_ERROR:
      return Errorf("TLS handshake failed: {}", detail);
    case CURLE_SSL_CACERT_BADFILE:
      return Errorf("TLS CA certificates could not be loaded: {}", detail);
    case CURLE_SSL_CERTPROBLEM:
      return Errorf("TLS client certificate problem: {}", detail);
    default:
      return std::nullopt;
  }
}

Error DescribeUnsupportedProtocol(const std::string& detail, std::string_view url) {
  // curl reports a reply without a status line as an HTTP/0.9 answer.
  if (detail.find("HTTP/0.9") != std::string::npos) {
    return Error("malformed answer: no HTTP status line");
  }
  if (auto origin = ParseUrlOrigin(url))
    return Errorf("unsupported URL scheme {}", Quote(origin->scheme));
  return Errorf("unsupported protocol: {}", LowerFirstWord(detail));
}

}  // namespace

Error DescribeCurlFailure(const CurlFailure& f, std::string_view url,
                          const HttpClientOptions& options) {
  const std::string detail =
      TrimSpace(f.detail).empty() ? curl_easy_strerror(f.code) : std::string(TrimSpace(f.detail));
  if (auto tls = DescribeTlsFailure(f.code, detail)) return *tls;
  switch (f.code) {
    case CURLE_COULDNT_CONNECT:
      return DescribeConnectFailure(f, detail, options);
    case CURLE_COULDNT_RESOLVE_HOST: {
      auto origin = ParseUrlOrigin(url);
      return Errorf("could not resolve host {}", origin ? origin->host : std::string(url));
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
    case CURLE_SEND_ERROR:
      return Wrap(Cause(f, detail), "sending the request");
    case CURLE_RECV_ERROR:
      return Wrap(Cause(f, detail), "reading the answer");
    case CURLE_GOT_NOTHING:
      return Error("server closed the connection without answering");
    case CURLE_PARTIAL_FILE:
      return Errorf("answer cut short: {}", LowerFirstWord(detail));
    case CURLE_WEIRD_SERVER_REPLY:
      return Errorf("malformed answer: {}", LowerFirstWord(detail));
    case CURLE_URL_MALFORMAT:
      return Errorf("invalid URL: {}", LowerFirstWord(detail));
    case CURLE_UNSUPPORTED_PROTOCOL:
      return DescribeUnsupportedProtocol(detail, url);
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Errorf("HTTP/2 error: {}", detail);
    case CURLE_PROXY:
      return Errorf("proxy error: {}", LowerFirstWord(detail));
    case CURLE_OUT_OF_MEMORY:
      return Error("out of memory");
    default: {
      std::string what = LowerFirstWord(curl_easy_strerror(f.code));
      if (detail == curl_easy_strerror(f.code)) return Error(what);
      return Errorf("{}: {}", what, LowerFirstWord(detail));
    }
  }
}

}  // namespace rookvale
