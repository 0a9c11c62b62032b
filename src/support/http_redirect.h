// The redirect policy of HttpClient: which answers are redirects and what
// the next request of the exchange looks like. Methods change as browsers
// and Go's client change them (303 turns everything but HEAD into GET; 301
// and 302 turn POST into GET), and credentials meant for one origin are
// dropped when the redirect leaves it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rookvale {

// One request of a possibly redirected exchange.
struct HttpHop {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// 301, 302, 303, 307 and 308; the client follows one only when it carries a
// Location.
bool IsRedirectStatus(long status);

// Turns hop into the request that follows an answer of `status` whose
// Location, resolved against hop.url, is `target`.
void FollowRedirect(long status, std::string target, HttpHop& hop);

}  // namespace rookvale
