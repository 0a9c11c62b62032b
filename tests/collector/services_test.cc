// The installed cpp-httplib is a compiled library built with OpenSSL; its
// classes only match when this is defined before the header.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif

#include "collector/services.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/temp_dir.h"

namespace rookvale::collector {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Holds a handler until the test is over, so that teardown (which waits for
// running handlers) does not hang on it.
class Gate {
 public:
  // The predicate is checked before sleeping, so a handler that arrives after Open returns at
  // once. The 30 s limit lets a held handler finish even if Open is not called; the result of
  // wait_for is dropped because both endings are fine here.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    // Once set, this stays true, so one Open releases present and later waiters alike. All are
    // notified because more than one request to /silent can be held: the probe that timed out and
    // the one that was cancelled.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A TCP socket on a loopback port: listening (the kernel completes
// connections without accept, as long as its backlog has room), or only bound
// (backlog < 0), so that a connect is refused.
class RawSocket {
 public:
  // A failing call leaves port_ at 0, and the descriptor, if there is one, is still closed by the
  // destructor.
  RawSocket(int family, int backlog) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    // The port in ss is still 0, so bind lets the kernel pick a free one and getsockname reads it
    // back into ss. The order of the conditions matters: listen needs a bound socket, and a
    // negative backlog skips it.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        (backlog >= 0 && ::listen(fd_, backlog) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A check as the configuration loader makes it from these texts.
ServiceCheck Check(std::string name, std::string type, std::string endpoint,
                   std::string_view timeout) {
  // Must come before the return: the braced list moves type away, and its elements are evaluated
  // from left to right, so parsing there would see a moved-from string.
  CheckKind kind = ParseCheckKind(type);
  return {std::move(name), std::move(type), kind, std::move(endpoint), ServiceTimeout(timeout)};
}

// The servers and sockets are static, made once for the suite and shared by its tests. Tests reach
// them through the placeholders that Resolve fills in, since the ports differ from run to run.
class ServiceCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before the server starts, because the /silent handler dereferences it.
    gate_ = new Gate;
    http_ = new testing::FakeServer;
    auto& s = http_->server();
    // The code is captured by value, since the handler runs long after this call has returned.
    auto status = [&s](const std::string& path, int code) {
      s.Get(path, [code](const httplib::Request&, httplib::Response& res) { res.status = code; });
    };
    status("/ok", 200);
    status("/found-no-location", 302);
    status("/not-modified", 304);
    status("/399", 399);
    status("/400", 400);
    status("/404", 404);
    status("/503", 503);
    s.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 301); });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    // The request is accepted but gets no answer until the gate opens, so a probe here ends by its
    // own limit or by cancellation.
    s.Get("/silent", [](const httplib::Request&, httplib::Response&) { gate_->Wait(); });
    http_->Start();

    dir_ = new testing::TempDir;
    const std::string cert = dir_->Join("cert.pem");
    const std::string key = dir_->Join("key.pem");
    // The certificate is self-signed, so the https row fails on verification although the server
    // itself works. Making it needs the openssl program on the machine.
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    // A failed assertion returns from this function at once, leaving the later members at their
    // null or -1 defaults, which TearDownTestSuite has to cope with.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    tls_ = new httplib::SSLServer(cert.c_str(), key.c_str());
    tls_->Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    // Binding apart from listening makes the port known here, while listen_after_bind blocks and
    // therefore gets its own thread.
    tls_port_ = tls_->bind_to_any_port("127.0.0.1");
    tls_thread_ = new std::thread([] { tls_->listen_after_bind(); });
    while (!tls_->is_running()) std::this_thread::sleep_for(1ms);

    // Keeping the port bound stops another program from taking it, which would turn the expected
    // refusal into a connection.
    closed_ = new RawSocket(AF_INET, /*backlog=*/-1);
    open_v6_ = new RawSocket(AF_INET6, /*backlog=*/16);
    // Once the only place in its queue is taken, the kernel drops further
    // connection requests, so a connect there hangs until its limit.
    full_ = new RawSocket(AF_INET, /*backlog=*/0);
    // Takes the one place in the queue of full_ and has to stay open until teardown.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(full_->port()));
    ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  static void TearDownTestSuite() {
    // Has to come before deleting the server, whose teardown waits for handlers still held in
    // Wait. The gate itself is deleted last because those handlers use it until they return.
    gate_->Open();
    delete http_;
    // Null when setup stopped early. Otherwise stop makes listen_after_bind return, and the join
    // must precede the delete, as destroying a joinable thread ends the program.
    if (tls_thread_ != nullptr) {
      tls_->stop();
      tls_thread_->join();
      delete tls_thread_;
    }
    delete tls_;
    delete dir_;
    delete closed_;
    delete open_v6_;
    if (filler_ >= 0) ::close(filler_);
    delete full_;
    delete gate_;
  }

  // Replaces the port placeholders of a row by the servers' ports.
  static std::string Resolve(std::string text) {
    const std::pair<std::string, int> ports[] = {{"{http}", http_->port()},
                                                 {"{tls}", tls_port_},
                                                 {"{closed}", closed_->port()},
                                                 {"{v6}", open_v6_->port()},
                                                 {"{full}", full_->port()}};
    for (const auto& [key, port] : ports) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), std::to_string(port));
      }
    }
    return text;
  }

  static ServiceMetrics CollectOne(const ServiceCheck& check) {
    auto checker = NewServiceCollector({check});
    auto metrics = checker->Collect(Context());
    // A failed probe is still a successful collection; the failure is told in the status of the
    // service.
    EXPECT_TRUE(metrics.ok());
    // Returns a copy, so the result outlives the shared pointers of this function.
    return *std::dynamic_pointer_cast<const ServiceMetrics>(*metrics);
  }

  static inline Gate* gate_ = nullptr;
  static inline testing::FakeServer* http_ = nullptr;
  static inline testing::TempDir* dir_ = nullptr;
  static inline httplib::SSLServer* tls_ = nullptr;
  static inline std::thread* tls_thread_ = nullptr;
  static inline int tls_port_ = 0;
  static inline RawSocket* closed_ = nullptr;
  static inline RawSocket* open_v6_ = nullptr;
  static inline RawSocket* full_ = nullptr;
  static inline int filler_ = -1;
};

TEST_F(ServiceCollectorTest, ProbesEachKindOfEndpoint) {
  struct Case {
    std::string type;
    std::string endpoint;
    std::string timeout;
    bool healthy;
    std::int64_t status_code;  // 0: no "status_code"
    std::string error;         // "": no "error"; else a part of it
    // A lower bound of 250 shows that a hanging probe really used up its limit. The upper bound of
    // 2000 lies under the 5 s default, so a probe that ran into the default would fail its row.
    double min_ms;
    double max_ms;
  };
  const std::string http = "http://127.0.0.1:{http}";
  // The rows at 399 and 400 fix the border between healthy and unhealthy. A followed redirect
  // reports the final status, so /moved gives 200, whereas /loop gives no status code at all.
  // Unknown types, which include "HTTP" in capitals, expect exactly 0 ms.
  const Case cases[] = {
      {"http", http + "/ok", "", true, 200, "", 0, 2000},
      {"http", http + "/moved", "", true, 200, "", 0, 2000},
      {"http", http + "/found-no-location", "", true, 302, "", 0, 2000},
      {"http", http + "/not-modified", "", true, 304, "", 0, 2000},
      {"http", http + "/399", "", true, 399, "", 0, 2000},
      {"http", http + "/400", "", false, 400, "", 0, 2000},
      {"http", http + "/404", "", false, 404, "", 0, 2000},
      {"http", http + "/503", "", false, 503, "", 0, 2000},
      {"http", http + "/loop", "", false, 0, "stopped after 10 redirects", 0, 2000},
      {"http", http + "/silent", "250ms", false, 0, "timed out after 250ms", 250, 2000},
      {"http", "https://127.0.0.1:{tls}/", "", false, 0, "TLS certificate problem", 0, 2000},
      {"http", "http://127.0.0.1:{closed}/", "", false, 0, "connection refused", 0, 2000},
      {"tcp", "127.0.0.1:{http}", "", true, 0, "", 0, 2000},
      {"tcp", "localhost:{http}", "", true, 0, "", 0, 2000},
      {"tcp", "[::1]:{v6}", "", true, 0, "", 0, 2000},
      {"tcp", "127.0.0.1:{closed}", "", false, 0, "connection refused", 0, 2000},
      {"tcp", "127.0.0.1:{full}", "250ms", false, 0, "timed out after 250ms", 250, 2000},
      {"tcp", "nothing-here.invalid:80", "", false, 0, "no such host", 0, 2000},
      {"tcp", "127.0.0.1", "", false, 0, "missing port in address", 0, 2000},
      {"HTTP", http + "/ok", "", false, 0, "unknown check type: HTTP", 0, 0},
      {"https", http + "/ok", "", false, 0, "unknown check type: https", 0, 0},
      {"", http + "/ok", "", false, 0, "unknown check type: ", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string endpoint = Resolve(c.endpoint);
    SCOPED_TRACE(c.type + " " + endpoint);
    ServiceMetrics m = CollectOne(Check("svc", c.type, endpoint, c.timeout));
    ASSERT_EQ(m.services.size(), 1u);
    const ServiceStatus& s = m.services[0];
    EXPECT_EQ(s.name, "svc");
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.endpoint, endpoint);
    EXPECT_EQ(s.healthy, c.healthy);
    EXPECT_EQ(s.status_code, c.status_code);
    // An empty string is a part of every string, so HasSubstr would accept an unexpected error
    // here; the empty case needs an exact comparison.
    if (c.error.empty()) {
      EXPECT_EQ(s.error, "");
    } else {
      EXPECT_THAT(s.error, HasSubstr(c.error));
    }
    EXPECT_GE(s.response_time_ms, c.min_ms);
    EXPECT_LE(s.response_time_ms, c.max_ms);
    // The time is in whole milliseconds: 12.0 survives the cast unchanged, while 12.5 would become
    // 12 and differ.
    EXPECT_EQ(s.response_time_ms, static_cast<double>(static_cast<long long>(s.response_time_ms)));
  }
}

// "5" lacks a unit, and "0s" and "-1s" are durations but not positive, so they all give 5 s.
// Compound and fractional texts are kept: "1m30s" is 90 s and "1.5s" is 1500 ms.
TEST(ServiceTimeoutTest, FallsBackToFiveSecondsUnlessPositiveDuration) {
  const std::pair<std::string, Duration> cases[] = {
      {"", 5s},    {"soon", 5s},     {"5", 5s},      {"0", 5s},        {"0s", 5s},
      {"-1s", 5s}, {"250ms", 250ms}, {"1m30s", 90s}, {"1.5s", 1500ms},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ServiceTimeout(text), want) << text;
  }
}

// Shutdown abandons the probe under way and starts no other: the collection
// fails with the context's error, so no result of a cut probe is sent.
TEST_F(ServiceCollectorTest, CancelAbandonsProbeInFlight) {
  for (const auto& [type, endpoint] : std::vector<std::pair<std::string, std::string>>{
           {"http", "http://127.0.0.1:{http}/silent"}, {"tcp", "127.0.0.1:{full}"}}) {
    SCOPED_TRACE(type);
    // The limit of 60 s is far beyond the cancellation at 200 ms, so the probe cannot end by
    // timing out first. The second check would succeed if it were run.
    auto collector = NewServiceCollector({Check("hung", type, Resolve(endpoint), "60s"),
                                          Check("next", "tcp", Resolve("127.0.0.1:{http}"), "")});
    Context ctx = Context::WithCancel(Context());
    // The delay gives Collect, which blocks this thread, time to get into the first probe. The
    // thread holds ctx by reference, so it must be joined while ctx is alive.
    std::thread canceller([&ctx] {
      std::this_thread::sleep_for(200ms);
      ctx.Cancel();
    });
    auto metrics = collector->Collect(ctx);
    // Joined before the assertions, because a failing ASSERT returns from the test and would
    // destroy a joinable thread.
    canceller.join();
    ASSERT_FALSE(metrics.ok());
    EXPECT_TRUE(metrics.error().IsCanceled()) << metrics.error().Message();
  }
}

TEST(ServiceCollectorJsonTest, KeepsOrderAndLeavesOutEmptyKeys) {
  // Unknown types give a fixed error and a time of 0, so the whole text can be compared. The two
  // checks share a name to show that duplicates are both kept.
  auto checker = NewServiceCollector({Check("db", "HTTP", "x", ""), Check("db", "", "y", "1s")});
  EXPECT_EQ(checker->Name(), "services");
  auto metrics = checker->Collect(Context());
  ASSERT_TRUE(metrics.ok());
  auto text = Marshal(metrics->get());
  ASSERT_TRUE(text.ok());
  // The empty type is still written; only status_code is left out here, being 0.
  EXPECT_EQ(*text,
            R"({"services":[)"
            R"({"name":"db","type":"HTTP","endpoint":"x","healthy":false,"response_time_ms":0,)"
            R"("error":"unknown check type: HTTP"},)"
            R"({"name":"db","type":"","endpoint":"y","healthy":false,"response_time_ms":0,)"
            R"("error":"unknown check type: "}]})");

  // Filled by hand to get a fixed time and the opposite case: a status code is present, and the
  // empty error is left out.
  ServiceMetrics answered;
  answered.services.push_back({"web", "http", "http://h/", true, 12, 200, ""});
  auto written = Marshal(&answered);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written,
            R"({"services":[{"name":"web","type":"http","endpoint":"http://h/","healthy":true,)"
            R"("response_time_ms":12,"status_code":200}]})");
}

}  // namespace
}  // namespace rookvale::collector
