#include "support/http_url.h"

#include <curl/curl.h>

namespace rookvale {

Status ValidateUrl(std::string_view url) {
  CURLU* h = curl_url();
  if (!h) return Error("out of memory");
  const std::string text(url);
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(h);
  if (rc != CURLUE_OK) return Errorf("parse \"{}\": {}", text, curl_url_strerror(rc));
  return Ok();
}

}  // namespace rookvale
