// The one wrapper of curl's URL parser. An endpoint that is no URL at all
// fails here, before a request is built, instead of being retried; the HTTP
// client asks it for the origin of each hop of a redirected request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace rookvale {

// Accepts an absolute URL with a scheme and a host. Error: parse "URL": why.
Status ValidateUrl(std::string_view url);

// The parts of a URL that make up its origin: scheme and host lower-cased,
// the port as written or the scheme's default.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const UrlOrigin&) const = default;
};

// Nothing when the URL does not parse or has no host.
std::optional<UrlOrigin> ParseUrlOrigin(std::string_view url);

// The URL as it may be shown in a log line: a password in its user info
// becomes "xxxxx" (user:xxxxx@host), so an endpoint written with credentials
// does not print them with every failure. Works on any text, URL or not.
std::string RedactUrl(std::string_view url);

// Whether both URLs parse and share scheme, host and port.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace rookvale
