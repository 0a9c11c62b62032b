#include "support/http_url.h"

#include <gtest/gtest.h>

namespace rookvale {
namespace {

TEST(RedactUrl, PasswordNeverShown) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://user:PASS@host:8097/api/v1", "http://user:xxxxx@host:8097/api/v1"},
      {"https://u:p@ss:w@host/x@y?z=@", "https://u:xxxxx@host/x@y?z=@"},
      {"http://:PASS@host", "http://:xxxxx@host"},
      {"http://user@host/api", "http://user@host/api"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host:80?q=a:b@c", "http://host:80?q=a:b@c"},
      {"user:PASS@host/api", "user:xxxxx@host/api"},
      {"", ""},
  };
  for (auto [in, want] : rows) EXPECT_EQ(RedactUrl(in), want) << in;
}

// Every failure of a request quotes its URL; the password is not in it.
TEST(RedactUrl, FailedRequestAndBadEndpointHideThePassword) {
  EXPECT_EQ(ValidateUrl("http://user:PASS@host:99999/").error().Message(),
            "parse \"http://user:xxxxx@host:99999/\": Port number was not a decimal number "
            "between 0 and 65535");
}

}  // namespace
}  // namespace rookvale
