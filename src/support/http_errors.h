// Turns what libcurl reports about a failed transfer into the error texts
// the agent shows: lower-case phrases naming what failed ("connection
// refused", "TLS certificate problem: ...", "answer cut short: ...") rather
// than curl's own sentences and codes.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "support/error.h"
#include "support/http.h"

namespace rookvale {

// What curl said about a transfer that failed.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  // curl's error buffer; may be empty.
  std::string detail;
  // CURLINFO_OS_ERRNO, 0 when none.
  long os_errno = 0;
  // Whether the request was meant to go through a proxy.
  bool via_proxy = false;
};

// What failed, in words a user can act on; the caller adds method and URL.
// url is the request that failed (a redirect's target on later hops);
// options are the client's.
Error DescribeCurlFailure(const CurlFailure& failure, std::string_view url,
                          const HttpClientOptions& options);

}  // namespace rookvale
