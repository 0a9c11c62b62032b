// The installed cpp-httplib is a compiled library built with OpenSSL; its
// classes only match when this is defined before the header.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif

#include "support/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace rookvale {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// What a handler saw of one request.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  // httplib compares the names in this map without regard to case and keeps repeated headers as
  // separate entries.
  httplib::Headers headers;
  // The client's port, which identifies the connection: two requests with the same port came over
  // the same one.
  int remote_port = 0;
};

// httplib 0.11 cannot listen on a Unix socket by itself, but it serves any
// listening socket placed where bind_to_port would put it.
class UnixSocketServer : public httplib::Server {
 public:
  // Returns false with the descriptor closed when a step fails. On success the socket is already
  // listening, so clients can connect before the accept loop runs.
  bool BindUnix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    // This is a protected member of httplib::Server, hence the subclass. listen_after_bind accepts
    // on whatever descriptor it holds.
    svr_sock_ = fd;
    return true;
  }
};

// A server on its own thread that records every request. Handlers that
// would hang wait on release() instead of sleeping, so that teardown, which
// waits for running handlers, ends at once.
class TestServer {
 public:
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    // Every TestServer has this route. The repeated X-Multi header lets a test see whether both
    // values and their order survive, and the body prefix tells an echo from any other answer.
    Route("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo", "1");
      res.set_header("X-Multi", "a");
      res.set_header("X-Multi", "b");
      res.set_content("echo:" + req.body, "text/plain");
    });
  }
  ~TestServer() {
    release_.Cancel();
    // A server that was never started has no thread. Otherwise stop() has to come before the join,
    // since it is what makes listen_after_bind return.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  // Registers a handler for every method (HEAD goes to the GET handler).
  void Route(const std::string& pattern, httplib::Server::Handler handler) {
    // Wraps the handler so that the request is logged before it is answered. By the time a client
    // has its answer, seen() already holds the request, and a handler that hangs is logged too.
    // The lambda keeps a pointer to this object, which must therefore outlive the server thread.
    auto recorded = [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        // Held only while the entry is added. If it covered the handler as well, a hanging one
        // would block seen() and the other requests.
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.body, req.headers, req.remote_port});
      }
      handler(req, res);
    };
    server_->Get(pattern, recorded);
    server_->Post(pattern, recorded);
    server_->Put(pattern, recorded);
    server_->Delete(pattern, recorded);
    server_->Patch(pattern, recorded);
  }

  void Start() {
    // The port is known only from here on, so Url() and port() are useful only after Start().
    // Routes go in before it, as handlers run on other threads.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    Run();
  }
  void StartUnix(const std::string& path) {
    // The cast is unchecked: the object must have been constructed with a UnixSocketServer. port_
    // stays 0 here, so Url() does not describe such a server.
    ASSERT_TRUE(static_cast<UnixSocketServer&>(*server_).BindUnix(path));
    Run();
  }

  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  const Context& release() const { return release_; }

  // Returns a copy, because server threads may append at any time. Callers that want one entry
  // must copy it out of the temporary, not keep a reference.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Run() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at least up to five seconds for the accept loop, so that no test races the start. A
    // failed ASSERT leaves only this function; the calling test goes on.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(server_->is_running());
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  Context release_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

std::string Lower(std::string s) { return rookvale::ToLower(s); }

// Header names as sent by the client, lower-cased, without the ones httplib
// adds to describe the socket.
std::set<std::string> SentHeaderNames(const httplib::Headers& headers) {
  std::set<std::string> names;
  for (const auto& [name, value] : headers) {
    std::string lower = Lower(name);
    // rfind with position 0 matches only at the start, so this is a prefix test: REMOTE_ADDR
    // becomes remote_addr and is dropped.
    if (lower.rfind("remote_", 0) == 0 || lower.rfind("local_", 0) == 0) continue;
    names.insert(lower);
  }
  return names;
}

TEST(HttpClientTest, SendsExactlyTheCallersRequestAndReturnsTheWholeAnswer) {
  TestServer server;
  server.Start();
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  // The PUT body is built with an explicit length of 9 because it has a zero byte inside; a plain
  // literal would end after "raw".
  const Case cases[] = {
      {"GET", {{"X-Trace", "abc"}}, ""},
      {"POST", {{"Content-Type", "application/json"}, {"User-Agent", "rookvale/1"}}, "{\"a\":1}"},
      {"PUT", {}, std::string("raw\0bytes", 9)},
      {"DELETE", {}, ""},
      {"HEAD", {{"X-Trace", "h"}}, ""},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto resp = client.Do(Context(), {c.method, server.Url("/echo"), c.headers, c.body});
    ASSERT_TRUE(resp.ok()) << resp.error().Message();

    // Requests run one after another, so the last entry is the one just sent.
    const Seen seen = server.seen().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    // The whole set of names is compared, not just the expected ones. A User-Agent, a Content-Type
    // or an Expect header that the HTTP library adds by itself would fail the test; the PUT row,
    // which passes no headers, may show only host, accept and content-length.
    std::set<std::string> want = {"host", "accept"};
    for (const auto& [name, value] : c.headers) {
      want.insert(Lower(name));
      auto it = seen.headers.find(name);
      ASSERT_NE(it, seen.headers.end()) << name;
      EXPECT_EQ(it->second, value) << name;
    }
    if (c.method == "POST" || c.method == "PUT") want.insert("content-length");
    EXPECT_EQ(SentHeaderNames(seen.headers), want);

    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->url, server.Url("/echo"));
    // Looks the name up in a different case than the server sent, then a name that is absent,
    // which yields an empty string and no error.
    EXPECT_EQ(resp->Header("x-ECHO"), "1");
    EXPECT_EQ(resp->Header("X-Missing"), "");
    std::vector<std::string> multi;
    // Header() returns a single string, so repeated headers are read from the list itself, which
    // keeps them apart and in order.
    for (const auto& [name, value] : resp->headers) {
      if (name == "X-Multi") multi.push_back(value);
    }
    EXPECT_THAT(multi, ::testing::ElementsAre("a", "b"));
    // The server runs the GET handler for HEAD, but the answer to HEAD carries no body, whatever
    // its headers say.
    EXPECT_EQ(resp->body, c.method == "HEAD" ? "" : "echo:" + c.body);
  }
}

TEST(HttpClientTest, RejectsRequestsThatMustNotBeSent) {
  TestServer server;
  server.Start();
  Context canceled = Context::WithCancel(Context());
  canceled.Cancel();
  const std::string url = server.Url("/echo");
  struct Case {
    Context ctx;
    HttpRequest request;
    std::string want;
  };
  // Each row has one thing wrong. The line break in the first value would end the header and start
  // a second one named X-Injected; the error names the header without repeating its value. The
  // last row's URL is fine, so only the canceled context can stop it.
  const Case cases[] = {
      {Context(),
       {"GET", url, {{"X-Bad", "a\r\nX-Injected: 1"}}, ""},
       "GET \"" + url + "\": invalid header \"X-Bad\""},
      {Context(), {"GET", "not a url", {}, ""}, "GET \"not a url\": invalid URL"},
      {canceled, {"GET", url, {}, ""}, "GET \"" + url + "\": context canceled"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    auto resp = client.Do(c.ctx, c.request);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), c.want);
  }
  // The messages alone would not show that the requests were refused before anything went out; the
  // empty log does.
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClientTest, ReusesOneConnectionUntilIdleConnectionsAreClosed) {
  TestServer server;
  server.Start();
  HttpClient client;
  // A change of method in between must not cost the connection.
  for (const char* method : {"GET", "POST", "GET"}) {
    ASSERT_TRUE(client.Do(Context(), {method, server.Url("/echo"), {}, "x"}).ok());
  }
  client.CloseIdleConnections();
  ASSERT_TRUE(client.Do(Context(), {"GET", server.Url("/echo"), {}, ""}).ok());

  const std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  // Equal client ports prove reuse for the first three requests. The fourth follows
  // CloseIdleConnections, so it has to arrive from a new port.
  EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);
  EXPECT_EQ(seen[2].remote_port, seen[0].remote_port);
  EXPECT_NE(seen[3].remote_port, seen[0].remote_port);
}

// /redirect?status=N&to=L answers N with Location L (none without "to").
void AddRedirectRoute(TestServer& server) {
  server.Route("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    // Marks the answer as the redirect itself, so a test can tell whether it was returned or
    // followed.
    res.set_header("X-Hop", "redirect");
    if (req.has_param("to")) res.set_header("Location", req.get_param_value("to"));
  });
}

TEST(HttpClientTest, FollowsRedirectsWithTheMethodEachStatusCallsFor) {
  TestServer server;
  AddRedirectRoute(server);
  server.Start();
  struct Case {
    std::string method;
    int status;
    std::string to;  // empty: no Location header
    // Method the echo saw; empty when the redirect must be returned as is.
    std::string want_method;
    bool want_body = false;
  };
  // 301 and 302 turn POST into GET but leave PUT alone, 303 turns PUT into GET but leaves HEAD,
  // and 307 and 308 keep method and body. A redirect status without a Location, and the statuses
  // 300 and 304 even with one, are handed back to the caller.
  const Case cases[] = {
      {"POST", 301, "/echo", "GET"},
      {"POST", 302, "/echo", "GET"},
      {"PUT", 301, "/echo", "PUT", true},
      {"PUT", 303, "/echo", "GET"},
      {"HEAD", 303, "/echo", "HEAD"},
      {"POST", 307, "/echo", "POST", true},
      {"PUT", 308, "/echo", "PUT", true},
      {"GET", 302, "echo", "GET"},  // relative to /redirect
      {"POST", 302, "", ""},
      {"GET", 304, "/echo", ""},
      {"GET", 300, "/echo", ""},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.to);
    // The server and its log are shared by the rows, so requests are counted from here: two more
    // when the redirect is followed, one when it is not.
    const size_t before = server.seen().size();
    std::string url = server.Url("/redirect?status=" + std::to_string(c.status));
    if (!c.to.empty()) url += "&to=" + c.to;
    HttpRequest request{c.method, url, {{"X-Keep", "1"}}, ""};
    if (c.method == "POST" || c.method == "PUT") {
      request.body = "payload";
      request.headers.emplace_back("Content-Type", "text/plain");
    }
    auto resp = client.Do(Context(), request);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    const std::vector<Seen> seen = server.seen();

    if (c.want_method.empty()) {
      EXPECT_EQ(resp->status, c.status);
      EXPECT_EQ(resp->url, url);
      EXPECT_EQ(resp->Header("X-Hop"), "redirect");
      EXPECT_EQ(seen.size(), before + 1);
      continue;
    }
    ASSERT_EQ(seen.size(), before + 2);
    const Seen& last = seen.back();
    EXPECT_EQ(last.path, "/echo");
    EXPECT_EQ(last.method, c.want_method);
    EXPECT_EQ(last.body, c.want_body ? request.body : "");
    // Content-Type describes the body and has to disappear with it. A header unrelated to the
    // body, X-Keep, is sent on.
    EXPECT_EQ(last.headers.count("Content-Type"), c.want_body ? 1u : 0u);
    EXPECT_EQ(last.headers.count("X-Keep"), 1u);
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->url, server.Url("/echo"));
    // Only the final answer's headers are returned.
    EXPECT_EQ(resp->Header("X-Hop"), "");
    EXPECT_EQ(resp->Header("X-Echo"), "1");
  }
}

TEST(HttpClientTest, StopsARedirectLoopAfterMaxRequests) {
  // The limit counts the first request too: with 3, /loop is fetched three times, the original and
  // two followed redirects, and the third answer ends the call with "stopped after 3 redirects".
  for (int max_requests : {10, 3}) {
    TestServer server;
    server.Route("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    server.Start();
    HttpClientOptions options;
    options.max_requests = max_requests;
    HttpClient client(options);
    auto resp = client.Do(Context(), {"GET", server.Url("/loop"), {}, ""});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), "GET \"" + server.Url("/loop") + "\": stopped after " +
                                          std::to_string(max_requests) + " redirects");
    EXPECT_EQ(server.seen().size(), static_cast<size_t>(max_requests));
  }
}

TEST(HttpClientTest, KeepsCredentialsOnTheOriginTheyWereMeantFor) {
  TestServer server;
  AddRedirectRoute(server);
  server.Start();
  TestServer other;
  other.Start();
  struct Case {
    std::string target;
    bool keeps_credentials;
  };
  // An origin is scheme, host and port as written. The second target reaches the very same server,
  // but under the name localhost, and so counts as foreign; the third differs only in its port.
  const Case cases[] = {
      {server.Url("/echo"), true},
      {"http://localhost:" + std::to_string(server.port()) + "/echo", false},
      {other.Url("/echo"), false},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The target goes into the query unescaped, which works because it contains no character that
    // would end the parameter, such as an ampersand.
    auto resp = client.Do(
        Context(), {"GET",
                    server.Url("/redirect?status=302&to=" + c.target),
                    {{"Authorization", "Bearer t"}, {"X-Admin-Secret", "s"}, {"X-Other", "o"}},
                    ""});
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->url, c.target);
    // The localhost row ends on the first server as well, so only the row for the other port is
    // looked up in the other log.
    const Seen last = (c.target == other.Url("/echo") ? other : server).seen().back();
    EXPECT_EQ(last.path, "/echo");
    EXPECT_EQ(last.headers.count("Authorization"), c.keeps_credentials ? 1u : 0u);
    // X-Admin-Secret has to be treated like Authorization, while X-Other shows that ordinary
    // headers still cross origins.
    EXPECT_EQ(last.headers.count("X-Admin-Secret"), c.keeps_credentials ? 1u : 0u);
    EXPECT_EQ(last.headers.count("X-Other"), 1u);
  }
}

TEST(HttpClientTest, CancellationEndsARequestInFlightPromptly) {
  TestServer server;
  server.Route("/hang", [&server](const httplib::Request&, httplib::Response& res) {
    server.release().WaitFor(30s);
    res.set_content("late", "text/plain");
  });
  server.Start();
  Context ctx = Context::WithCancel(Context());
  // Late enough that curl's own early timers (about 200 ms after starting)
  // have fired: from then on only the cancellation can wake the client.
  std::jthread canceller([ctx] {
    // The context is captured by copy, so this test also relies on copies sharing one cancellation
    // state.
    std::this_thread::sleep_for(500ms);
    ctx.Cancel();
  });
  HttpClient client;
  const auto start = Clock::now();
  auto resp = client.Do(ctx, {"GET", server.Url("/hang"), {}, ""});
  const auto took = Clock::now() - start;

  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().IsCanceled());
  EXPECT_EQ(resp.error().Message(), "GET \"" + server.Url("/hang") + "\": context canceled");
  // The cancellation comes about 500 ms in, which leaves some 1.5 s for the client to notice. The
  // handler would wait 30 s, so an answer cannot be what ended the call.
  EXPECT_LT(took, 2s);
}

TEST(HttpClientTest, TimeLimitsOfClientAndContextEndAHangingRequest) {
  TestServer server;
  server.Route("/hang", [&server](const httplib::Request&, httplib::Response& res) {
    server.release().WaitFor(30s);
    res.set_content("late", "text/plain");
  });
  server.Start();
  const std::string url = server.Url("/hang");
  struct Case {
    Duration client_timeout;
    Duration context_timeout;  // zero: none
    std::string want;
    bool deadline_exceeded;
  };
  // In each, the nearer of the two ends wins.
  const Case cases[] = {
      {200ms, Duration(0), "GET \"" + url + "\": request timed out after 200ms", false},
      {200ms, 30s, "GET \"" + url + "\": request timed out after 200ms", false},
      {Duration(0), 200ms, "GET \"" + url + "\": context deadline exceeded", true},
      {30s, 200ms, "GET \"" + url + "\": context deadline exceeded", true},
  };
  for (const Case& c : cases) {
    HttpClientOptions options;
    // In the third row this is zero, which has to mean no limit of its own and not an immediate
    // timeout.
    options.timeout = c.client_timeout;
    HttpClient client(options);
    const auto start = Clock::now();
    // Made anew for each row right before the call, because its time starts running here.
    Context ctx = c.context_timeout > Duration(0)
                      ? Context::WithTimeout(Context(), c.context_timeout)
                      : Context();
    auto resp = client.Do(ctx, {"GET", url, {}, ""});
    const auto took = Clock::now() - start;
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), c.want);
    // Only the context's deadline counts as deadline exceeded. The client's own limit is a
    // different error, so callers can tell which of the two ended the request.
    EXPECT_EQ(resp.error().IsDeadlineExceeded(), c.deadline_exceeded);
    EXPECT_LT(took, 2s);
  }
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // Binds a socket and closes it without ever listening, so that a connection to the port is
  // refused. Inside this namespace testing:: means rookvale::testing, which is why gtest's own
  // names are written with a leading ::.
  testing::LoopbackSocket s = testing::BindLoopback(-1);
  // EXPECT and not ASSERT, as ASSERT can only be used in functions that return void.
  EXPECT_GE(s.fd, 0);
  ::close(s.fd);
  return s.port;
}

TEST(HttpClientTest, ReportsARefusedConnection) {
  const std::string port = std::to_string(ClosedPort());
  const std::string url = "http://127.0.0.1:" + port + "/ingest";
  HttpClient client;
  auto resp = client.Do(Context(), {"POST", url, {}, "{}"});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "POST \"" + url + "\": connection refused");

  // Through a proxy the message names what refused.
  ::setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
  // Names under .invalid never resolve, so the request can get as far as a refused connection only
  // by way of the proxy. The result is checked after the variable is removed again, so a failure
  // cannot leave it set for later tests.
  auto proxied = client.Do(Context(), {"POST", "http://rookvale.invalid/ingest", {}, "{}"});
  ::unsetenv("http_proxy");
  ASSERT_FALSE(proxied.ok());
  EXPECT_THAT(proxied.error().Message(),
              StartsWith("POST \"http://rookvale.invalid/ingest\": failed to connect to 127.0.0.1 "
                         "port " +
                         port));
  EXPECT_THAT(proxied.error().Message(), ::testing::EndsWith(": connection refused"));
}

// Dates past 2038 count as well as earlier ones: a 32-bit time_t would end
// there.
TEST(HttpResponse, RetryAfterAsSecondsOrAnyHttpDate) {
  struct Row {
    const char* value;
    std::optional<Duration> want;
  };
  // Lies beyond 2147483647, the last second a signed 32-bit time can hold.
  const WallTime now{std::chrono::seconds(2208988800)};  // 2040-01-01T00:00:00Z
  // The first four rows are the same two minutes as a number of seconds and in the three date
  // forms of HTTP, the two-digit year 40 being read as 2040. The capped row lies 86401 s ahead and
  // yields 86400. A date in the past gives zero, meaning retry now, while an impossible hour or
  // day and plain words give no value at all.
  const Row rows[] = {
      {"120", 120s},
      {"Sun, 01 Jan 2040 00:02:00 GMT", 120s},
      {"Sunday, 01-Jan-40 00:02:00 GMT", 120s},
      {"Sun Jan  1 00:02:00 2040", 120s},
      {"Sat, 31 Dec 2039 23:00:00 GMT", 0s},      // already past
      {"Mon, 02 Jan 2040 00:00:01 GMT", 86400s},  // capped at a day
      {"Sun, 01 Jan 2040 24:00:00 GMT", std::nullopt},
      {"Sun, 30 Feb 2040 00:00:00 GMT", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Row& r : rows) {
    HttpResponse resp;
    // The lower-case name shows that the lookup ignores case.
    resp.headers = {{"retry-after", r.value}};
    EXPECT_EQ(resp.RetryAfter(now), r.want) << r.value;
  }
}

TEST(HttpClientTest, AHugeTimeLimitIsNoLimit) {
  TestServer server;
  server.Start();
  // 2562047h is the largest whole number of hours that fits in 64-bit nanoseconds, with 47m16.85s
  // to spare. Added to a clock reading larger than that, it would overflow, and the deadline would
  // seem to have passed already.
  HttpClient client(HttpClientOptions{.timeout = 2562047h});
  auto resp = client.Do(Context(), {"GET", server.Url("/echo"), {}, ""});
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
}

TEST(HttpClientTest, TalksOverAUnixSocketWithoutProxy) {
  testing::TempDir dir;
  const std::string path = dir.Join("agent.sock");
  TestServer server(std::make_unique<UnixSocketServer>());
  server.StartUnix(path);
  // A proxy from the environment would take the request away from the socket.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  HttpClientOptions options;
  options.unix_socket = path;
  HttpClient client(options);
  // With a socket path set, the host in the URL does not decide where to connect; the path is
  // still sent as usual.
  auto resp = client.Do(Context(), {"GET", "http://localhost/echo", {}, ""});
  auto missing = HttpClient(HttpClientOptions{.unix_socket = dir.Join("none.sock")})
                     .Do(Context(), {"GET", "http://localhost/echo", {}, ""});
  ::unsetenv("http_proxy");

  // The checks wait until the proxy variable is gone, since a failing ASSERT returns from the test
  // at once.
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "echo:");
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path, "/echo");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "GET \"http://localhost/echo\": connecting to unix socket \"" + dir.Join("none.sock") +
                "\": no such file or directory");
}

TEST(HttpClientTest, HeadersOnlyReturnsBeforeTheBodyAndLeavesTheClientUsable) {
  TestServer server;
  AddRedirectRoute(server);
  server.Route("/stream", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Stream", "yes");
    // The first chunk goes out at once and the end of the body is held back, so the headers arrive
    // while the answer is still unfinished.
    res.set_chunked_content_provider("text/plain", [&server](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      server.release().WaitFor(30s);  // the rest never comes while the test runs
      sink.done();
      return true;
    });
  });
  server.Start();
  HttpClientOptions options;
  options.headers_only = true;
  options.timeout = 10s;  // a client that waited for the body would fail, not hang
  HttpClient client(options);

  const auto start = Clock::now();
  // Goes through a redirect on purpose: returning early must apply to the final answer and not to
  // the first headers that arrive.
  auto resp = client.Do(Context(), {"GET", server.Url("/redirect?status=302&to=/stream"), {}, ""});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->Header("X-Stream"), "yes");
  EXPECT_EQ(resp->url, server.Url("/stream"));
  // Stays empty even if the first chunk came in together with the headers.
  EXPECT_EQ(resp->body, "");
  EXPECT_LT(took, 2s);

  // The unread body must not be taken for the next answer.
  auto next = client.Do(Context(), {"GET", server.Url("/echo"), {}, ""});
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->Header("X-Echo"), "1");
  const std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/stream");
  // The connection still has the rest of the stream ahead of it, so it cannot be reused; the
  // different port shows that the client opened a new one.
  EXPECT_NE(seen[2].remote_port, seen[1].remote_port);
}

TEST(HttpClientTest, RejectsAnUntrustedCertificate) {
  testing::TempDir dir;
  const std::string cert = dir.Join("cert.pem");
  const std::string key = dir.Join("key.pem");
  // Makes a self-signed certificate that carries the host's address as its name, so no authority
  // known to the client vouches for it. The test needs the openssl command, whose output is
  // discarded; a failure shows only as a non-zero status.
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TestServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  server.Start();

  HttpClient client;
  const std::string url = server.Url("/echo", "https");
  auto resp = client.Do(Context(), {"GET", url, {}, ""});
  ASSERT_FALSE(resp.ok());
  // Only the start is compared, because what follows is a description whose wording the test does
  // not fix.
  EXPECT_THAT(resp.error().Message(), StartsWith("GET \"" + url + "\": TLS certificate problem: "));
  EXPECT_THAT(resp.error().Message(), HasSubstr("certificate"));
  // The handshake fails before the request is written, so not even its path may have reached the
  // server.
  EXPECT_TRUE(server.seen().empty());
}

using testing::RawServer;

// The length is promised independently of what is written afterwards, which lets a script announce
// 100 bytes and send six.
std::string RawHead(int status, size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

TEST(HttpClientTest, SendsThePathAsWritten) {
  // A raw server is used because it records the request line byte for byte, while httplib would
  // hand over a decoded path.
  RawServer server([](RawServer&, const RawServer::Request&, int fd) {
    return RawServer::Write(fd, RawHead(200, 0));
  });
  server.Start();
  // HTTP libraries commonly resolve dot segments before sending, which would turn the first path
  // into /api/v1/ingest. Doubled slashes and escaped dots must also stay as they are.
  const std::string paths[] = {"/api/./v1/../v1/ingest", "//ingest", "/a//b/", "/a/%2e%2e/b"};
  for (const bool headers_only : {false, true}) {  // the server API; service checks
    HttpClient client(HttpClientOptions{.headers_only = headers_only});
    for (const std::string& path : paths) {
      for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(std::string(method) + " " + path);
        auto resp = client.Do(Context(), {method, server.url(path), {}, "{}"});
        ASSERT_TRUE(resp.ok()) << resp.error().Message();
        EXPECT_EQ(server.seen().back().line, std::string(method) + " " + path + " HTTP/1.1");
      }
    }
  }
}

// A kept connection closed (or reset) after the server read a request: curl
// would send the request again on a new connection by itself.
TEST(HttpClientTest, NeverSendsARequestTwiceByItself) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    bool unix_socket;
    std::string method;
    bool reset;  // else an orderly close
  };
  const Case cases[] = {
      {"POST over TCP, reset", false, "POST", true},
      {"POST over TCP, closed", false, "POST", false},
      {"GET over TCP, closed", false, "GET", false},
      {"GET over a Unix socket, closed", true, "GET", false},
      {"POST over a Unix socket, reset", true, "POST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first request on a connection is answered and the second is read and dropped. A client
    // that resent on a new connection would be first there and get its "ok", so the fault would
    // show as a successful call and a third entry in the log.
    RawServer server([reset = c.reset](RawServer&, const RawServer::Request& req, int fd) {
      if (req.on_connection == 0) return RawServer::Write(fd, RawHead(200, 2) + "ok");
      if (reset) RawServer::ResetOnClose(fd);
      return false;
    });
    HttpClientOptions options;
    // The row's index gives each server its own file, as a second bind to an existing path would
    // fail.
    const std::string socket = dir.Join(std::to_string(&c - cases) + ".sock");
    if (c.unix_socket) {
      server.StartUnix(socket);
      options.unix_socket = socket;
    } else {
      server.Start();
    }
    HttpClient client(options);
    const std::string url = c.unix_socket ? "http://localhost/x" : server.url("/x");
    const std::string body = c.method == "GET" ? "" : "body";
    // Opens the connection that the next call reuses; without it the second request would be the
    // first on its connection and be answered.
    ASSERT_TRUE(client.Do(Context(), {c.method, url, {}, body}).ok());
    auto second = client.Do(Context(), {c.method, url, {}, body});
    EXPECT_EQ(server.seen().size(), 2u);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().Message(),
              c.method + " \"" + url + "\": server closed the connection without answering");
  }
}

// Answers whose body fails after the status line: returned with what was
// read when the caller takes partial bodies, failures otherwise; bodies are
// never kept beyond the cap.
TEST(HttpClientTest, AnswersWithABrokenBody) {
  struct Case {
    std::string name;
    RawServer::Script script;
    bool partial_body_ok;
    std::string want_body;   // when the call succeeds
    std::string want_error;  // the call's error, else the body's error
  };
  // Promises 100 bytes, sends the six of "denied" and closes. The 401 shows why a partial body can
  // matter: it may explain the refusal.
  auto cut = [](RawServer&, const RawServer::Request&, int fd) {
    RawServer::Write(fd, RawHead(401, 100) + "denied");
    return false;
  };
  auto big = [](RawServer&, const RawServer::Request&, int fd) {
    return RawServer::Write(fd, RawHead(200, 5000) + std::string(5000, 'x'));
  };
  // At one byte every 20 ms the 1000 bytes would take 20 s, so the 300 ms limit strikes after
  // about 15. Data keeps arriving all the time, so only a limit on the whole request can end this,
  // not one on silence. The check of stopping() lets the server's Stop() join this thread.
  auto trickle = [](RawServer& srv, const RawServer::Request&, int fd) {
    bool ok = RawServer::Write(fd, RawHead(200, 1000));
    while (ok && !srv.stopping()) {
      ok = RawServer::Write(fd, "x");
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  const Case cases[] = {
      {"cut short", cut, true, "denied", "answer cut short: "},
      {"cut short, whole body wanted", cut, false, "", "answer cut short: "},
      {"over the cap", big, true, std::string(1000, 'x'), "answer larger than 1000 bytes"},
      {"over the cap, whole body wanted", big, false, "", "answer larger than 1000 bytes"},
      {"trickling past the limit", trickle, true, "", "request timed out after 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.script);
    server.Start();
    HttpClient client(HttpClientOptions{.timeout = 300ms, .max_body_bytes = 1000});
    HttpRequest request{"GET", server.url("/x"), {}, ""};
    request.partial_body_ok = c.partial_body_ok;
    auto resp = client.Do(Context(), request);
    // A broken body is no reason to ask again.
    EXPECT_EQ(server.seen().size(), 1u);
    if (!c.partial_body_ok) {
      ASSERT_FALSE(resp.ok());
      EXPECT_THAT(resp.error().Message(),
                  StartsWith("GET \"" + server.url("/x") + "\": " + c.want_error));
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    // The call counts as a success here, so body_error is the caller's only sign that the body is
    // incomplete.
    ASSERT_TRUE(resp->body_error);
    EXPECT_THAT(resp->body_error->Message(), StartsWith(c.want_error));
    // How many bytes trickle in before the limit depends on timing, so that row leaves the text
    // open and only the cap is checked.
    if (!c.want_body.empty()) {
      EXPECT_EQ(resp->body, c.want_body);
    }
    EXPECT_LE(resp->body.size(), 1000u);
  }
}

// Which requests go through a proxy for which variables. The proxy records
// what passes and answers itself; the Docker socket is never proxied.
TEST(HttpClientTest, TakesProxiesFromTheEnvironmentAsUsersSetThem) {
  testing::TempDir dir;
  // Answers a CONNECT the same way, with a 200 but no tunnel behind it, so an https request
  // through it cannot succeed; it is only recorded.
  RawServer proxy([](RawServer&, const RawServer::Request&, int fd) {
    RawServer::Write(fd, RawHead(200, 5) + "proxy");
    return false;
  });
  proxy.Start();
  TestServer direct;
  direct.Start();
  TestServer unix_server(std::make_unique<UnixSocketServer>());
  unix_server.StartUnix(dir.Join("docker.sock"));
  const std::string p = proxy.url();
  // A proxy address that refuses connections. Where it competes with the working one, the outcome
  // shows which variable was obeyed.
  const std::string none = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const std::string target = direct.Url("/echo");
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;  // "unix" for the socket
    bool via_proxy;
  };
  const Case cases[] = {
      {{}, target, false},
      {{{"http_proxy", p}}, target, true},
      {{{"HTTP_PROXY", p}}, target, true},
      {{{"HTTPS_PROXY", p}}, target, false},
      {{{"http_proxy", p}, {"HTTP_PROXY", none}}, target, true},
      {{{"http_proxy", none}, {"HTTP_PROXY", p}}, "http://rookvale.invalid/x", false},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, target, false},
      {{{"HTTP_PROXY", p}, {"no_proxy", "127.0.0.1"}, {"NO_PROXY", "example.org"}}, target, false},
      {{{"HTTP_PROXY", p}, {"no_proxy", "example.org"}, {"NO_PROXY", "127.0.0.1"}}, target, true},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "localhost"}}, target, true},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "*"}}, target, false},
      {{{"https_proxy", p}}, "https://rookvale.invalid/x", true},
      {{{"HTTPS_PROXY", p}}, "https://rookvale.invalid/x", true},
      {{{"HTTP_PROXY", p}}, "https://rookvale.invalid/x", false},
      {{{"http_proxy", p}, {"HTTP_PROXY", p}, {"https_proxy", p}}, "unix", false},
  };
  for (const Case& c : cases) {
    std::string trace = c.url;
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    // Goes through all six names, not just those of the row, giving the others an empty value, so
    // that proxy settings of the machine running the tests do not decide the outcome.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      std::string value;
      for (const auto& [n, v] : c.env) {
        if (std::string(n) == name) value = v;
      }
      if (!value.empty()) trace += std::string(" ") + name + "=" + value;
      // Kept in the vector so that the settings last until the end of the row, past the request.
      env.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    }
    SCOPED_TRACE(trace);
    const size_t proxied_before = proxy.seen().size();
    const bool over_unix = c.url == "unix";
    HttpClient client(HttpClientOptions{.unix_socket = over_unix ? dir.Join("docker.sock") : "",
                                        .max_requests = 1});
    auto resp = client.Do(Context(), {"GET", over_unix ? "http://localhost/echo" : c.url, {}, ""});
    const bool proxied = proxy.seen().size() > proxied_before;
    EXPECT_EQ(proxied, c.via_proxy);
    // Only these rows have an endpoint that can answer. The others ask for a name that does not
    // resolve, so for them just the route is checked.
    if (c.url == target || over_unix) {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ(resp->body, c.via_proxy ? "proxy" : "echo:");
    }
    // For https the proxy sees only the host and port to connect to. For plain http it gets the
    // full URL in the request line, not just the path.
    if (proxied && c.url.starts_with("https:")) {
      EXPECT_EQ(proxy.seen().back().line, "CONNECT rookvale.invalid:443 HTTP/1.1");
    } else if (proxied) {
      EXPECT_EQ(proxy.seen().back().line, "GET " + c.url + " HTTP/1.1");
    }
  }
}

}  // namespace
}  // namespace rookvale
