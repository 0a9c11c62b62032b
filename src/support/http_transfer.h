// One HTTP transfer as curl sees it: the request's header list and checks,
// and the callbacks that take in the answer. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

#include "support/context.h"
#include "support/http.h"
#include "support/http_redirect.h"
#include "support/result.h"

namespace rookvale::http_internal {

// State the curl callbacks fill during one transfer.
struct Transfer {
  HttpResponse response;
  bool headers_only = false;
  size_t max_body = kDefaultMaxBodyBytes;
  // Between a status line and the blank line that ends its headers; lines
  // outside of that are trailers and not kept.
  bool in_headers = false;
  long status = 0;
  bool stopped_after_headers = false;
  // The final answer's headers are in: from here on the exchange has its
  // status, whatever happens to the body.
  bool answered = false;
  bool over_cap = false;
  // Requests curl started to send; more than one is curl resending.
  int requests = 0;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl's header, body and pre-request callbacks; user is the Transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user);
size_t OnBody(char* data, size_t size, size_t count, void* user);
int OnRequestStart(void* user, char*, char*, int, int);

// The request's headers as curl takes them.
Slist BuildHeaders(const HttpHop& hop);

// Whether a request could go out at all; errors without method and URL.
Status CheckRequest(const Context& ctx, const HttpRequest& request);

}  // namespace rookvale::http_internal
