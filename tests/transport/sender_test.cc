/*
 * Tests the sender over real HTTP on loopback: retries and the waits between them, headers and
 * exact bodies, log upload, registration, and the wording of errors. ScriptedServer answers from a
 * list of statuses and records the requests for later checks, while scripts for RawServer write
 * the bytes by hand to produce answers that are cut short, slow, huge or reset. Unless a test is
 * about waiting, it sets a backoff base of 1 ms, so that a first try and its three retries are
 * over quickly.
 */
#include "transport/sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/fake_server.h"
#include "support/loopback.h"
#include "support/os.h"

namespace rookvale::transport {
namespace {

using namespace std::chrono_literals;
using rookvale::testing::FakeServer;
using rookvale::testing::RawServer;

// A metrics object standing in for a collector's.
struct Obj : JsonMarshaler {
  double v;
  explicit Obj(double x) : v(x) {}
  void WriteJson(JsonWriter& w) const override {
    w.BeginObject();
    WriteJsonField(w, "v", v);
    w.EndObject();
  }
};

struct Seen {
  std::string path, body, auth, agent, content_type, admin;
  // Kept beside the strings because a missing header and an empty one both read as "".
  bool has_admin = false, has_auth = false;
};

// A server that answers each request with the next status of a script and
// records what it saw.
class ScriptedServer {
 public:
  // The list must hold at least one status, as the handler indexes its last entry once the list
  // runs out.
  explicit ScriptedServer(std::vector<int> statuses, std::string answer = "nope")
      : statuses_(std::move(statuses)), answer_(std::move(answer)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's side while the test may be calling seen(), so both take
      // the lock.
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.body, req.get_header_value("Authorization"),
                       req.get_header_value("User-Agent"), req.get_header_value("Content-Type"),
                       req.get_header_value("X-Admin-Secret"), req.has_header("X-Admin-Secret"),
                       req.has_header("Authorization")});
      // The request has just been added, so size() - 1 is its index, and the last status repeats
      // after the end of the list. With {503, 200} the first request gets 503, the second and
      // later ones 200.
      int status = statuses_[std::min(seen_.size(), statuses_.size()) - 1];
      res.status = status;
      res.set_content(answer_, "text/plain");
    };
    // The pattern takes any path, so a request to a wrong one is still recorded and shows up in
    // the path check.
    fake_.server().Post(".*", handler);
    fake_.Start();
  }
  // Returns a copy, so the caller can look at it without the lock while requests still arrive.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string url() const { return fake_.url(); }

 private:
  std::vector<int> statuses_;
  std::string answer_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last and so destroyed first, while the mutex and the records its handler uses still
  // exist.
  FakeServer fake_;
};

// The token, lab id and host name given here are the ones the tests expect back in headers, paths
// and bodies.
ServerAccount TestConfig(const std::string& endpoint) { return {endpoint, "tok", "lab7", "box"}; }

SenderOptions Fast() { return SenderOptions{.backoff_base = 1ms, .request_timeout = 5s}; }

Payload SamplePayload() {
  Payload p;
  // The account's values must replace these two: the bodies sent carry lab7 and box.
  p.lab_id = "ignored";
  p.hostname = "ignored";
  p.timestamp = "2026-05-15T13:11:03Z";
  return p;
}

TEST(Sender, SendStatusTable) {
  struct Case {
    std::vector<int> statuses;
    std::size_t requests;
    std::string error;  // empty: success
  };
  // For Send, 201 is no success and is retried like 503. Four requests are the first try and three
  // retries. A 401 or 404 stops at once, even after an earlier 500, and its error then has no
  // "after 3 retries" in front.
  const std::vector<Case> cases = {
      {{200}, 1, ""},
      {{202}, 1, ""},
      {{503, 200}, 2, ""},
      {{201}, 4, "after 3 retries: API returned HTTP 201: nope"},
      {{503}, 4, "after 3 retries: API returned HTTP 503: nope"},
      {{401}, 1, "API returned HTTP 401: nope"},
      {{500, 404}, 2, "API returned HTTP 404 for @/ingest: nope"},  // @: the server's URL
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.statuses.front());
    ScriptedServer srv(tc.statuses);
    auto cfg = TestConfig(srv.url());
    Sender sender(cfg, "0.3.3", Fast());
    Status s = sender.Send(Context(), SamplePayload());
    EXPECT_EQ(srv.seen().size(), tc.requests);
    if (tc.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok());
      std::string want = tc.error;
      // The server's URL is known only at run time, so it is put into the expected text here.
      if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, srv.url());
      EXPECT_EQ(s.error().Message(), want);
      EXPECT_EQ(s.error().IsUnauthorized(), tc.statuses.back() == 401);
    }
  }
}

// One request whatever the answer, and the answer as it came.
TEST(Sender, SendOnceReturnsTheAnswer) {
  for (int status : {200, 503, 401}) {
    // A retry would be answered with 200 and counted as a second request, so both the status and
    // the count below would show it.
    ScriptedServer srv({status, 200});
    Sender sender(TestConfig(srv.url()), "0.3.3", Fast());
    auto answer = sender.SendOnce(Context(), SamplePayload());
    ASSERT_TRUE(answer.ok()) << answer.error().Message();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "nope");
    EXPECT_EQ(srv.seen().size(), 1u);
  }
  // Without any answer there is no status to return, so this is an error, unlike the 503 above.
  Sender dead(TestConfig("http://127.0.0.1:1"), "0.3.3", Fast());
  EXPECT_FALSE(dead.SendOnce(Context(), SamplePayload()).ok());
}

TEST(Sender, SendHeadersAndExactBody) {
  ScriptedServer srv({200});
  auto cfg = TestConfig(srv.url() + "/");  // a trailing slash is kept as is
  Sender sender(cfg, "0.3.3", Fast());
  Payload p = SamplePayload();
  // "system" is added before "docker", yet the expected body lists docker first: the names come
  // out in sorted order. The null pointer is written as null and not left out.
  p.collectors["system"] = std::make_shared<Obj>(1.5);
  p.collectors["docker"] = nullptr;
  ASSERT_TRUE(sender.Send(Context(), p).ok());
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "//ingest");
  EXPECT_EQ(seen[0].auth, "Bearer tok");
  EXPECT_EQ(seen[0].agent, "rookvale/0.3.3");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_FALSE(seen[0].has_admin);
  EXPECT_EQ(seen[0].body, R"({"lab_id":"lab7","hostname":"box","timestamp":"2026-05-15T13:11:03Z",)"
                          R"("collectors":{"docker":null,"system":{"v":1.5}}})");
}

TEST(Sender, EmptyCollectorsIsAnObject) {
  ScriptedServer srv({200});
  auto cfg = TestConfig(srv.url());
  // An empty version is sent as "unknown" in the agent header.
  Sender sender(cfg, "", Fast());
  ASSERT_TRUE(sender.Send(Context(), SamplePayload()).ok());
  EXPECT_NE(srv.seen()[0].body.find(R"("collectors":{})"), std::string::npos);
  EXPECT_EQ(srv.seen()[0].agent, "rookvale/unknown");
}

TEST(Sender, UnencodablePayloadIsNotSent) {
  ScriptedServer srv({200});
  auto cfg = TestConfig(srv.url());
  Sender sender(cfg, "0.3.3", Fast());
  Payload p = SamplePayload();
  // JSON has no form for NaN, so the encoding fails, and the server's empty record shows that this
  // happens before any request.
  p.collectors["system"] = std::make_shared<Obj>(std::numeric_limits<double>::quiet_NaN());
  Status s = sender.Send(Context(), p);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("marshaling payload: ", 0), 0u) << s.error().Message();
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Sender, SendLogs) {
  ScriptedServer srv({202});
  auto cfg = TestConfig(srv.url());
  Sender sender(cfg, "0.3.3", Fast());
  // An empty list succeeds without a request, as the empty record on the next line shows.
  ASSERT_TRUE(sender.SendLogs(Context(), {}).ok());
  EXPECT_TRUE(srv.seen().empty());
  std::vector<LogEntry> entries = {
      {"2026-05-15T13:11:03Z", "journald", "error", "disk <full>", "sshd.service"},
      {"t2", "docker", "warn", "w", ""}};
  ASSERT_TRUE(sender.SendLogs(Context(), entries).ok());
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/lab/lab7/logs");
  EXPECT_EQ(seen[0].auth, "Bearer tok");
  EXPECT_EQ(seen[0].body,
            R"({"entries":[{"ts":"2026-05-15T13:11:03Z","source":"journald","level":"error",)"
            R"("message":"disk \u003cfull\u003e","unit":"sshd.service"},)"
            R"({"ts":"t2","source":"docker","level":"warn","message":"w"}]})");
}

TEST(Sender, LogErrorsSayLogs) {
  auto cfg = TestConfig("http://127.0.0.1:1");  // nothing listens on port 1
  Sender sender(cfg, "0.3.3", Fast());
  Status s = sender.SendLogs(Context(), {{"t", "s", "l", "m", ""}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("after 3 retries: sending logs: ", 0), 0u)
      << s.error().Message();
  s = sender.Send(Context(), SamplePayload());
  EXPECT_EQ(s.error().Message().rfind("after 3 retries: sending metrics: ", 0), 0u)
      << s.error().Message();
}

TEST(Sender, InvalidEndpointIsNotRetried) {
  // The bracket around the host is never closed, so no request can be built and trying again could
  // not help. The error therefore starts with its own text and no retry count.
  auto cfg = TestConfig("http://[::1");
  Sender sender(cfg, "0.3.3", Fast());
  Status s = sender.Send(Context(), SamplePayload());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("creating request: ", 0), 0u) << s.error().Message();
}

TEST(Sender, CancelDuringWaitReturnsBareContextError) {
  ScriptedServer srv({503});
  auto cfg = TestConfig(srv.url());
  // Long waits: only cancellation can end them in time.
  Sender sender(cfg, "0.3.3", SenderOptions{.backoff_base = 60s, .request_timeout = 5s});
  Context ctx = Context::WithCancel(Context());
  // Waits for the first request to be recorded and then 50 ms more, so that the cancel falls into
  // the long wait before the retry and not into the request itself.
  std::thread canceller([&] {
    while (srv.seen().empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  Status s = sender.Send(ctx, SamplePayload());
  // Joined before the first ASSERT: leaving the test with the thread unjoined would end the whole
  // program.
  canceller.join();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "context canceled");
  EXPECT_TRUE(s.error().IsCanceled());
  EXPECT_EQ(srv.seen().size(), 1u);
}

TEST(Sender, RetryWaitsGrow) {
  // Each wait is d + [0, d/2) with d doubling: 1-1.5, 2-3, 4-6 times the base.
  std::vector<std::chrono::steady_clock::time_point> times;
  std::mutex mu;
  FakeServer fake;
  fake.server().Post("/ingest", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    times.push_back(std::chrono::steady_clock::now());
    res.status = 503;
  });
  fake.Start();
  auto cfg = TestConfig(fake.url());
  Sender sender(cfg, "0.3.3", SenderOptions{.backoff_base = 20ms, .request_timeout = 5s});
  ASSERT_FALSE(sender.Send(Context(), SamplePayload()).ok());
  ASSERT_EQ(times.size(), 4u);
  // Only the lower bounds of 20, 40 and 80 ms are checked, since the random part and a busy
  // machine can only lengthen a wait.
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 20ms * (1 << (i - 1))) << i;
}

// A server that asks for a pause is left alone for it, up to the longest
// wait the agent honours: within one send when the pause is short, and at
// the next send when it is longer than the next retry's wait.
TEST(Sender, RetryAfterHonouredUpToTheLimit) {
  struct Row {
    int status;
    const char* retry_after;
    std::chrono::milliseconds at_least;  // between the first request and the next
    // 2 when the retry happens inside the first send, 1 when that send gives up and leaves the
    // pause to the next one.
    std::size_t first_send_requests;
  };
  const Row rows[] = {
      {503, "1", 1000ms, 2},    // shorter than the first retry wait: retried after it
      {429, "600", 1500ms, 1},  // capped at the limit, and the next send waits for it
      {503, "Wed, 21 Oct 2099 07:28:00 GMT", 1500ms, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.retry_after);
    std::vector<std::chrono::steady_clock::time_point> times;
    std::mutex mu;
    FakeServer fake;
    fake.server().Post("/ingest", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      times.push_back(std::chrono::steady_clock::now());
      // Only the first request is turned away, so the second one succeeds whichever send it comes
      // from.
      res.status = times.size() == 1 ? r.status : 200;
      res.set_header("Retry-After", r.retry_after);
    });
    fake.Start();
    // The base lies between the two kinds of pause. One second fits into the first retry's wait of
    // at least 1200 ms; 600 seconds, cut to 1500 ms, does not, so that send gives up.
    Sender sender(
        TestConfig(fake.url()), "0.3.3",
        SenderOptions{.backoff_base = 1200ms, .request_timeout = 5s, .max_retry_after = 1500ms});
    Status first = sender.Send(Context(), SamplePayload());
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(times.size(), r.first_send_requests);
    }
    if (!first.ok()) {
      // The error names the pause as capped, 1.5s, and not the 600 seconds or the date the server
      // asked for.
      EXPECT_EQ(first.error().Message().rfind(
                    "API returned HTTP " + std::to_string(r.status) + " (retry after 1.5s)", 0),
                0u)
          << first.error().Message();
      ASSERT_TRUE(sender.Send(Context(), SamplePayload()).ok());
    }
    std::lock_guard lock(mu);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], r.at_least);
  }
}

// A raw listener: the first connection is closed without an answer, the
// second gets 200.
TEST(Sender, DroppedConnectionIsRetried) {
  testing::LoopbackSocket listener = testing::BindLoopback(4);
  ASSERT_GE(listener.fd, 0);
  const int lfd = listener.fd;
  std::atomic<int> accepted{0};
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      int c = accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      ++accepted;
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      if (i == 1) {
        // The length of 0 makes this a complete answer. The write below sends sizeof ok - 1 bytes,
        // leaving out the literal's closing NUL.
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(c, ok, sizeof ok - 1);
      }
      close(c);
    }
  });
  auto cfg = TestConfig("http://127.0.0.1:" + std::to_string(listener.port));
  Sender sender(cfg, "0.3.3", Fast());
  Status s = sender.Send(Context(), SamplePayload());
  // The thread serves two connections, so this join returns only once the sender has connected
  // again, unless accept fails.
  server.join();
  close(lfd);
  EXPECT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(accepted.load(), 2);
}

// Scripts for RawServer: the faults of servers and proxies in front of them.
std::string Head(int status, size_t length) {
  // The length is only announced here. What follows the head is up to the caller, which lets
  // CutShort promise 100 bytes and send fewer.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// Announces 100 bytes of body, sends `part` of them and closes.
RawServer::Script CutShort(int status, std::string part) {
  return [status, part](RawServer&, const RawServer::Request&, int fd) {
    RawServer::Write(fd, Head(status, 100) + part);
    // False has the connection closed after the script; true keeps it open for a further request.
    return false;
  };
}

// Sends the head at once and then one byte of body now and then, for as long
// as the client listens.
RawServer::Script Trickle(int status) {
  return [status](RawServer& srv, const RawServer::Request&, int fd) {
    bool ok = RawServer::Write(fd, Head(status, 1000));
    // At one byte every 20 ms the 1000 announced bytes would take about 20 seconds, far beyond the
    // 300 ms limit of the table below. The loop ends when the client has gone or the server is
    // stopping.
    while (ok && !srv.stopping()) {
      ok = RawServer::Write(fd, "x");
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
}

// A body of `length` bytes of 'x'.
RawServer::Script Huge(int status, size_t length) {
  return [status, length](RawServer&, const RawServer::Request&, int fd) {
    if (!RawServer::Write(fd, Head(status, length))) return false;
    // One 64 KiB piece is sent again and again, so a 50 MiB body takes 800 writes and never lies
    // in memory as a whole.
    const std::string chunk(65536, 'x');
    for (size_t left = length; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      // A failed write means the client stopped listening before the end, which is expected when
      // it reads only a part of the body.
      if (!RawServer::Write(fd, std::string_view(chunk).substr(0, n))) return false;
      left -= n;
    }
    return true;
  };
}

// The first request is answered on a kept connection; every later one is
// read whole and its connection reset, as a server restarting or a proxy
// timing out idle connections does.
bool ResetAfterFirst(RawServer&, const RawServer::Request& req, int fd) {
  // The index has to count over all connections, because each reset ends one. The first send takes
  // index 0 and the four tries of the second take 1 to 4, which makes the 5 requests in the table.
  if (req.index == 0) return RawServer::Write(fd, Head(200, 0));
  RawServer::ResetOnClose(fd);
  return false;
}

bool Answer200(RawServer&, const RawServer::Request&, int fd) {
  return RawServer::Write(fd, Head(200, 0));
}

// Once a status line arrived the attempt has its answer, whatever happens to
// the body; the wire carries at most one request per attempt, and answer
// bodies are quoted in errors only as a bounded prefix.
TEST(Sender, FaultyAnswersTable) {
  const size_t k50MiB = size_t{50} << 20;
  struct Case {
    std::string name;
    std::string op;  // send, logs, register; "send twice" sends once before
    RawServer::Script script;
    size_t requests;     // on the wire, in all
    std::string error;   // prefix of the error; empty: success
    std::string suffix;  // added to the endpoint
    std::string target;  // the last request's target, when checked
  };
  // The status alone decides: a 200 with a broken or endless body is a success after one request,
  // and a 401 or 403 quotes what did arrive. Registration takes 201 as success, though Send does
  // not. Of a 50 MiB error body 2048 bytes are quoted, followed by the cut mark.
  const std::vector<Case> cases = {
      {"200 cut short", "send", CutShort(200, "ok"), 1, ""},
      {"202 cut short, logs", "logs", CutShort(202, "ok"), 1, ""},
      {"401 cut short", "send", CutShort(401, "denied"), 1, "API returned HTTP 401: denied"},
      {"401 cut short, logs", "logs", CutShort(401, "denied"), 1, "API returned HTTP 401: denied"},
      {"200 trickling past the limit", "send", Trickle(200), 1, ""},
      {"201 cut short, register", "register", CutShort(201, R"({"token":"t","lab_id":"L"})"), 1,
       ""},
      {"403 cut short, register", "register", CutShort(403, "forb"), 1,
       "registration failed (HTTP 403): forb"},
      {"reset after reading, reused connection", "send twice", ResetAfterFirst, 5,
       "after 3 retries: sending metrics: "},
      {"500 with 50 MiB", "send", Huge(500, k50MiB), 4,
       "after 3 retries: API returned HTTP 500: " + std::string(2048, 'x') + "... [cut]"},
      {"403 with 50 MiB, register", "register", Huge(403, k50MiB), 1,
       "registration failed (HTTP 403): " + std::string(2048, 'x') + "... [cut]"},
      {"200 with 50 MiB", "send", Huge(200, k50MiB), 1, ""},
      {"dot segments", "send", Answer200, 1, "", "/api/./v1/../v1//", "/api/./v1/../v1///ingest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer srv(c.script);
    srv.Start();
    auto cfg = TestConfig(srv.url() + c.suffix);
    // The short request timeout is what ends the trickling answer, whose status has arrived long
    // before.
    Sender sender(cfg, "0.3.3", SenderOptions{.backoff_base = 1ms, .request_timeout = 300ms});
    std::optional<Error> err;
    if (c.op == "register") {
      auto r = sender.Register("s3cret");
      if (!r) err = r.error();
    } else if (c.op == "logs") {
      if (Status s = sender.SendLogs(Context(), {{"t", "s", "l", "m", ""}}); !s) err = s.error();
    } else {
      if (c.op == "send twice") {
        ASSERT_TRUE(sender.Send(Context(), SamplePayload()).ok());
      }
      if (Status s = sender.Send(Context(), SamplePayload()); !s) err = s.error();
    }
    const auto seen = srv.seen();
    EXPECT_EQ(seen.size(), c.requests);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << (err ? err->Message() : "");
    } else {
      ASSERT_TRUE(err);
      // Compares the start only, as the rest may depend on the system. The printed text is cut to
      // 300 characters to keep a long body out of the test's output.
      EXPECT_EQ(err->Message().substr(0, c.error.size()), c.error) << err->Message().substr(0, 300);
      EXPECT_LE(err->Message().size(), 4096u);
    }
    // The path must reach the wire unchanged: "/api/./v1/../v1//" with "/ingest" added keeps its
    // dot segments and has three slashes in a row.
    if (!c.target.empty() && !seen.empty()) {
      EXPECT_EQ(seen.back().line, "POST " + c.target + " HTTP/1.1");
    }
  }
}

struct RegisterCase {
  int status;
  std::string answer;
  std::string token, lab_id;
  // Start of the expected error. Empty means success, and even then the token and lab id may both
  // be empty.
  std::string error;
};

TEST(Sender, RegisterTable) {
  // An empty object and null both give empty fields, the unknown "extra" is ignored, and text
  // after the closing brace does no harm. An empty body or a number for the token is an error
  // despite status 200.
  const std::vector<RegisterCase> cases = {
      {201, R"({"token":"t1","lab_id":"L1","extra":3})", "t1", "L1", ""},
      {200, R"({})", "", "", ""},
      {200, R"(null)", "", "", ""},
      {200, R"({"token":"t2"} trailing)", "t2", "", ""},
      {403, "forbidden", "", "", "registration failed (HTTP 403): forbidden"},
      {200, "not json", "", "", "parsing registration response: "},
      {200, "", "", "", "parsing registration response: "},
      {200, R"({"token":5})", "", "",
       "parsing registration response: json: cannot unmarshal number"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    ScriptedServer srv({tc.status}, tc.answer);
    auto cfg = TestConfig(srv.url());
    Sender sender(cfg, "0.3.3", Fast());
    auto r = sender.Register("s3cret");
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 1u);  // never retried
    EXPECT_EQ(seen[0].path, "/register");
    EXPECT_EQ(seen[0].admin, "s3cret");
    EXPECT_FALSE(seen[0].has_auth);
    // With position 0 rfind looks at the start alone: registering does not use the
    // "rookvale/0.3.3" agent that Send does.
    EXPECT_EQ(seen[0].agent.rfind("rookvale", 0), std::string::npos);
    // The name sent is the machine's own and not "box" from the account, with "unknown" in its
    // place when it cannot be read.
    auto host = OsHostname();
    EXPECT_EQ(seen[0].body, R"({"hostname":")" + (host ? *host : "unknown") + R"("})");
    if (tc.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->token, tc.token);
      EXPECT_EQ(r->lab_id, tc.lab_id);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message().rfind(tc.error, 0), 0u) << r.error().Message();
    }
  }
}

TEST(Sender, RegisterWithoutSecretSendsNoHeader) {
  ScriptedServer srv({201}, "{}");
  auto cfg = TestConfig(srv.url());
  Sender sender(cfg, "0.3.3", Fast());
  ASSERT_TRUE(sender.Register("").ok());
  EXPECT_FALSE(srv.seen()[0].has_admin);
}

TEST(Sender, RegisterRequestFailure) {
  auto cfg = TestConfig("http://127.0.0.1:1");
  Sender sender(cfg, "0.3.3", Fast());
  auto r = sender.Register("");
  ASSERT_FALSE(r.ok());
  // There is no "after 3 retries" in front, unlike the same failure in Send, since registering is
  // tried once.
  EXPECT_EQ(r.error().Message().rfind("registration request failed: ", 0), 0u)
      << r.error().Message();
}

}  // namespace
}  // namespace rookvale::transport
