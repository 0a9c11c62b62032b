#include "support/http_transfer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/http_url.h"
#include "support/quote.h"
#include "support/text.h"

namespace rookvale::http_internal {
namespace {

bool IsTokenChar(char c) { return IsAlnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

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

// Each response (1xx, redirect or final) starts afresh so that only the
// final answer's headers are returned.
void OnStatusLine(Transfer& t, std::string_view line) {
  t.response.headers.clear();
  t.response.body.clear();
  t.response.reason.clear();
  t.in_headers = true;
  t.status = 0;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  size_t i = sp + 1;
  for (; i < line.size() && IsDigit(line[i]); ++i) {
    t.status = t.status * 10 + (line[i] - '0');
  }
  t.response.reason = std::string(TrimSpace(line.substr(i)));
}

// Whether the transfer goes on after the blank line that ends a header block.
bool OnHeadersEnd(Transfer& t) {
  t.in_headers = false;
  bool informational = t.status < 200;
  bool redirect = IsRedirectStatus(t.status) && !t.response.Header("Location").empty();
  t.answered = !informational && !redirect;
  if (t.headers_only && t.answered) {
    t.stopped_after_headers = true;
    return false;
  }
  return true;
}

}  // namespace

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    OnStatusLine(*t, line);
    return len;
  }
  if (!t->in_headers) return len;
  if (line.empty()) {
    // Returning less than len makes curl abort with CURLE_WRITE_ERROR and
    // close the connection, so the unread body never reaches a later request.
    return OnHeadersEnd(*t) ? len : 0;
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
  const size_t len = size * count;
  const size_t room = t->max_body - std::min(t->max_body, t->response.body.size());
  if (len > room) {
    // Less than len ends the transfer: the rest is never read.
    t->response.body.append(data, room);
    t->over_cap = true;
    return 0;
  }
  t->response.body.append(data, len);
  return len;
}

// curl sends a request again by itself when a kept connection closes before
// any answer, also when the server read it (and may have acted on it, or may
// hang on it again). One request per transfer: a second is refused, and the
// caller decides whether to try again.
int OnRequestStart(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  return ++t->requests > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

Slist BuildHeaders(const HttpHop& hop) {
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

Status CheckRequest(const Context& ctx, const HttpRequest& request) {
  if (auto err = ctx.Err()) return *err;
  if (!IsToken(request.method)) return Error("invalid method");
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || !IsSafeHeaderValue(value)) {
      return Errorf("invalid header {}", Quote(name));
    }
  }
  if (!ParseUrlOrigin(request.url)) return Error("invalid URL");
  return Ok();
}

}  // namespace rookvale::http_internal
