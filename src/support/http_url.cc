#include "support/http_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "support/text.h"

namespace rookvale {
namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A handle holding the parsed URL, or curl's reason why it does not parse.
CURLUcode Parse(std::string_view url, UrlHandle& out) {
  out.reset(curl_url());
  if (!out) return CURLUE_OUT_OF_MEMORY;
  const std::string text(url);
  return curl_url_set(out.get(), CURLUPART_URL, text.c_str(), 0);
}

bool Get(CURLU* h, CURLUPart part, unsigned flags, std::string* out) {
  char* v = nullptr;
  if (curl_url_get(h, part, &v, flags) != CURLUE_OK) return false;
  *out = v;
  curl_free(v);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::string(url);
  const std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, colon + 1));
  out += "xxxxx";
  out += url.substr(at);
  return out;
}

// The agent asks about the same endpoint a few times per request and again
// every cycle, and curl's parser costs more than the rest of a small request's
// own work; each thread remembers its last answer. Only URLs that parse are
// remembered by ValidateUrl, so every failure is described afresh.
Status ValidateUrl(std::string_view url) {
  thread_local std::string last_valid;
  if (!last_valid.empty() && url == last_valid) return Ok();
  UrlHandle h;
  if (CURLUcode rc = Parse(url, h); rc != CURLUE_OK) {
    if (!h) return Error("out of memory");
    return Errorf("parse \"{}\": {}", RedactUrl(url), curl_url_strerror(rc));
  }
  last_valid.assign(url);
  return Ok();
}

namespace {

std::optional<UrlOrigin> ParseOrigin(std::string_view url) {
  UrlHandle h;
  if (Parse(url, h) != CURLUE_OK) return std::nullopt;
  UrlOrigin o;
  if (!Get(h.get(), CURLUPART_SCHEME, 0, &o.scheme) || !Get(h.get(), CURLUPART_HOST, 0, &o.host) ||
      !Get(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &o.port)) {
    return std::nullopt;
  }
  o.scheme = Lower(std::move(o.scheme));
  o.host = Lower(std::move(o.host));
  return o;
}

}  // namespace

std::optional<UrlOrigin> ParseUrlOrigin(std::string_view url) {
  thread_local std::optional<std::string> last_url;
  thread_local std::optional<UrlOrigin> last_origin;
  if (last_url && url == *last_url) return last_origin;
  last_origin = ParseOrigin(url);
  last_url.emplace(url);
  return last_origin;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  auto pa = ParseUrlOrigin(a);
  auto pb = ParseUrlOrigin(b);
  return pa && pb && *pa == *pb;
}

}  // namespace rookvale
