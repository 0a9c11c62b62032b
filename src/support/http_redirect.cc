/*
 * Decides which answer statuses count as redirects and rewrites a hop in place into the next
 * request, so a chain of redirects keeps updating one object.
 */
#include "support/http_redirect.h"

#include <string_view>

#include "support/http_url.h"
#include "support/text.h"

namespace rookvale {
namespace {

// Credentials meant for one origin; they must not follow a redirect to another.
constexpr std::string_view kOriginBoundHeaders[] = {"Authorization", "Cookie", "X-Admin-Secret"};

void RemoveHeader(std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

}  // namespace

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void FollowRedirect(long status, std::string target, HttpHop& hop) {
  const bool to_get = (status == 303 && hop.method != "HEAD") ||
                      ((status == 301 || status == 302) && hop.method == "POST");
  // A 301 answer to PUT keeps its method and body. When the body goes, a leftover Content-Length
  // would announce bytes that are not sent.
  if (to_get) {
    hop.method = "GET";
    hop.body.clear();
    RemoveHeader(hop.headers, "Content-Type");
    RemoveHeader(hop.headers, "Content-Length");
  }
  // Must run before hop.url is overwritten, as it compares the old URL with the new. A URL that
  // does not parse counts as another origin.
  if (!SameOrigin(hop.url, target)) {
    for (std::string_view name : kOriginBoundHeaders) RemoveHeader(hop.headers, name);
  }
  hop.url = std::move(target);
}

}  // namespace rookvale
