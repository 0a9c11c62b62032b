#include "collector/docker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "docker/fake_daemon.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace rookvale::collector {
namespace {

using namespace std::chrono_literals;
using testing::DaemonReply;
using ::testing::ElementsAre;
using testing::FakeDaemon;
using ::testing::UnorderedElementsAre;

std::string CollectJson(DockerCollector& c) {
  auto m = c.Collect(Context());
  EXPECT_TRUE(m.ok()) << m.error().Message();
  if (!m) return "";
  auto text = Marshal(m->get());
  EXPECT_TRUE(text.ok());
  return text ? *text : "";
}

class DockerCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.ok()); }

  std::unique_ptr<DockerCollector> Connect(std::optional<host::HostPaths> host = std::nullopt) {
    auto c = NewDocker(
        daemon_.path(),
        [this](const Context&) -> Status {
          ++waits_;
          if (wait_hook_) wait_hook_();
          return Ok();
        },
        std::move(host));
    EXPECT_TRUE(c.ok()) << c.error().Message();
    daemon_.ClearRequests();
    return c ? std::move(*c) : nullptr;
  }

  // The statistics requests the daemon has seen.
  std::size_t StatsRequests() const {
    const auto r = daemon_.Requests();
    return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [](const std::string& x) {
      return x.find("/stats?") != std::string::npos;
    }));
  }

  rookvale::testing::TempDir dir_;
  FakeDaemon daemon_{dir_.Join("docker.sock")};
  // The collector's waits between first and second samples: counted, and
  // over at once.
  int waits_ = 0;
  std::function<void()> wait_hook_;
};

TEST_F(DockerCollectorTest, ReportsRunningExitedAndPausedContainers) {
  daemon_.ServeFixtures();
  daemon_.SetApiVersion("1.41");
  auto c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name(), "docker");

  // The object one collection of the fixture set gives, as a payload carries it.
  rookvale::testing::ExpectGolden("docker.json", CollectJson(*c));

  const std::string running = FakeDaemon::kRunningId;
  EXPECT_THAT(daemon_.Requests(),
              ElementsAre("HEAD /_ping", "GET /v1.41/containers/json?all=1",
                          "GET /v1.41/containers/" + running + "/json",
                          "GET /v1.41/containers/" + std::string(FakeDaemon::kExitedId) + "/json",
                          "GET /v1.41/containers/" + std::string(FakeDaemon::kPausedId) + "/json",
                          "GET /v1.41/containers/" + running + "/stats?one-shot=1&stream=0"));
}

TEST_F(DockerCollectorTest, ADaemonWithoutContainersGivesNullContainers) {
  daemon_.Route("GET /containers/json?all=1", DaemonReply::Json("[]"));
  auto c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(CollectJson(*c), R"({"running":0,"stopped":0,"total":0,"containers":null})");
}

TEST_F(DockerCollectorTest, TakesNamesAndIdsAsListed) {
  daemon_.Route("GET /containers/json?all=1", DaemonReply::Json(R"([
    {"Id": "abc", "Names": ["plain", "/second"], "Image": "i", "State": "created", "Status": "Created"},
    {"Id": "0123456789abcdef", "Names": [], "State": "dead"},
    {"Id": "fedcba9876543210", "Names": ["//twice"], "State": "restarting"}
  ])"));
  auto c = Connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(CollectJson(*c),
            R"({"running":0,"stopped":3,"total":3,"containers":[)"
            R"({"id":"abc","name":"plain","image":"i","state":"created","status":"Created",)"
            R"("restart_count":0,"cpu_percent":0,"memory_usage_bytes":0,"memory_limit_bytes":0,)"
            R"("memory_percent":0},)"
            R"({"id":"0123456789ab","name":"","image":"","state":"dead","status":"",)"
            R"("restart_count":0,"cpu_percent":0,"memory_usage_bytes":0,"memory_limit_bytes":0,)"
            R"("memory_percent":0},)"
            R"({"id":"fedcba987654","name":"/twice","image":"","state":"restarting","status":"",)"
            R"("restart_count":0,"cpu_percent":0,"memory_usage_bytes":0,"memory_limit_bytes":0,)"
            R"("memory_percent":0}]})");
  // Not running: no statistics, but every one inspected.
  EXPECT_EQ(daemon_.Requests().size(), 5u);
}

TEST_F(DockerCollectorTest, AFailedSampleOrInspectionLeavesZeros) {
  const std::string id = FakeDaemon::kRunningId;
  daemon_.Route(
      "GET /containers/json?all=1",
      DaemonReply::Json(R"([{"Id":")" + id + R"(","Names":["/web"],"State":"running"}])"));
  auto c = Connect();
  ASSERT_TRUE(c);
  const std::string zeros =
      R"({"running":1,"stopped":0,"total":1,"containers":[{"id":"8dfafdbc3a40","name":"web",)"
      R"("image":"","state":"running","status":"","restart_count":0,"cpu_percent":0,)"
      R"("memory_usage_bytes":0,"memory_limit_bytes":0,"memory_percent":0}]})";
  const std::vector<DaemonReply> bad = {DaemonReply::Json(R"({"message":"boom"})", 500),
                                        DaemonReply::Json("not json"),
                                        DaemonReply::Json(R"({"memory_stats":{"usage":-1}})")};
  for (const DaemonReply& reply : bad) {
    SCOPED_TRACE(reply.body);
    daemon_.Route("GET /containers/" + id + "/stats?one-shot=1&stream=0", reply);
    daemon_.Route("GET /containers/" + id + "/json", reply);
    EXPECT_EQ(CollectJson(*c), zeros);
  }
}

TEST_F(DockerCollectorTest, AFailedListingFailsTheCollection) {
  daemon_.Route("GET /containers/json?all=1",
                DaemonReply::Json(R"({"message":"an internal error"})", 500));
  auto c = Connect();
  ASSERT_TRUE(c);
  auto m = c->Collect(Context());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(),
            "listing containers: Error response from daemon: an internal error");
}

// A one-shot answer carries no previous sample of its own (precpu_stats all
// zero), so the percentage comes from the sample remembered from the cycle
// before; a container seen for the first time, or whose counters went back,
// is sampled again after the wait so that its figure is a rate too.
// Counters below: container CPU time, host CPU time (both nanoseconds);
// online CPUs 4.
TEST_F(DockerCollectorTest, CpuOverAnInterval) {
  struct Sample {
    std::uint64_t total, system;
    std::uint64_t pre_total = 0, pre_system = 0;  // the answer's own previous
  };
  const Sample kRefused{0, 0};
  struct Cycle {
    std::vector<Sample> answers;  // in turn; none: not listed; kRefused: 500
    double cpu_percent;
  };
  struct Case {
    std::string name;
    std::vector<Cycle> cycles;
  };
  const std::vector<Case> cases = {
      {"first seen: sampled twice, then the interval between cycles",
       {{{{1'000'000'000, 1'000'000'000'000}, {1'500'000'000, 1'002'000'000'000}}, 100},
        {{{1'750'000'000, 1'004'000'000'000}}, 50}}},
      {"the answer's own previous sample wins",
       {{{{1'000'000'000, 1'000'000'000'000, 900'000'000, 999'000'000'000}}, 40},
        {{{1'500'000'000, 1'002'000'000'000, 1'400'000'000, 1'001'000'000'000}}, 40}}},
      {"a restarted container's counters went back",
       {{{{9'000'000'000, 1'000'000'000'000}, {9'500'000'000, 1'001'000'000'000}}, 200},
        {{{2'000'000'000, 1'002'000'000'000}, {2'250'000'000, 1'003'000'000'000}}, 100}}},
      {"a refused sample keeps the one before",
       {{{{1'000'000'000, 1'000'000'000'000}, {1'500'000'000, 1'002'000'000'000}}, 100},
        {{kRefused}, 0},
        {{{2'000'000'000, 1'004'000'000'000}}, 100}}},
      {"a container gone from the listing is forgotten",
       {{{{1'000'000'000, 1'000'000'000'000}, {1'500'000'000, 1'002'000'000'000}}, 100},
        {{}, 0},
        {{{2'000'000'000, 1'004'000'000'000}, {2'500'000'000, 1'005'000'000'000}}, 200}}},
      {"a refused second sample leaves the figure since start",
       {{{{1'000'000'000, 1'000'000'000'000}, kRefused}, 0.4},
        {{{1'500'000'000, 1'002'000'000'000}}, 100}}},
  };
  const std::string id = FakeDaemon::kRunningId;
  const std::string stats_route = "GET /containers/" + id + "/stats?one-shot=1&stream=0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto collector = Connect();
    ASSERT_TRUE(collector);
    for (std::size_t i = 0; i < c.cycles.size(); ++i) {
      SCOPED_TRACE("cycle " + std::to_string(i + 1));
      const Cycle& cycle = c.cycles[i];
      const bool listed = !cycle.answers.empty();
      daemon_.Route(
          "GET /containers/json?all=1",
          DaemonReply::Json(listed ? R"([{"Id":")" + id + R"(","State":"running"}])" : "[]"));
      std::vector<DaemonReply> replies;
      for (const Sample& s : cycle.answers) {
        replies.push_back(s.total == 0 ? DaemonReply::Json(R"({"message":"busy"})", 500)
                                       : DaemonReply::Json(fmt::format(
                                             R"({{"cpu_stats":{{"cpu_usage":{{"total_usage":{}}},)"
                                             R"("system_cpu_usage":{},"online_cpus":4}},)"
                                             R"("precpu_stats":{{"cpu_usage":{{"total_usage":{}}},)"
                                             R"("system_cpu_usage":{}}}}})",
                                             s.total, s.system, s.pre_total, s.pre_system)));
      }
      daemon_.Route(stats_route, replies);
      daemon_.ClearRequests();
      waits_ = 0;
      auto m = collector->Collect(Context());
      ASSERT_TRUE(m.ok()) << m.error().Message();
      const auto& metrics = static_cast<const DockerMetrics&>(**m);
      int stats_requests = 0;
      for (const std::string& r : daemon_.Requests()) {
        stats_requests += r.find("/stats?") != std::string::npos;
      }
      EXPECT_EQ(stats_requests, static_cast<int>(cycle.answers.size()));
      EXPECT_EQ(waits_, cycle.answers.size() > 1 ? 1 : 0);
      if (!listed) {
        EXPECT_FALSE(metrics.containers.has_value());
        continue;
      }
      ASSERT_EQ(metrics.containers->size(), 1u);
      EXPECT_DOUBLE_EQ(metrics.containers->front().cpu_percent, cycle.cpu_percent);
    }
  }
}

// Containers without an earlier sample share one wait: every first sample
// comes before it, every second one after, and the others are not asked
// twice. With a real daemon's cgroup v1 answers (precpu_stats all zero).
TEST_F(DockerCollectorTest, FirstSeenContainersShareOneWait) {
  const std::vector<std::string> ids = {std::string(64, 'a'), std::string(64, 'b'),
                                        std::string(64, 'c')};
  daemon_.Route("GET /containers/json?all=1",
                DaemonReply::Json(R"([{"Id":")" + ids[0] +
                                  R"(","State":"running"},)"
                                  R"({"Id":")" +
                                  ids[1] +
                                  R"(","State":"exited"},)"
                                  R"({"Id":")" +
                                  ids[2] + R"(","State":"running"}])"));
  const std::string first = testing::ReadFixture("stats_v1_shm.json");
  // Each later answer: 0.25 s more of the container's CPU, 2 s of the host's.
  auto later = [&first](const char* total, const char* system) {
    std::string s = first;
    for (auto [from, to] : {std::pair{"86512049", total}, std::pair{"1004110000000", system}}) {
      s.replace(s.find(from), std::string_view(from).size(), to);
    }
    return DaemonReply::Json(s);
  };
  for (const std::string& id : {ids[0], ids[2]}) {
    daemon_.Route(
        "GET /containers/" + id + "/stats?one-shot=1&stream=0",
        std::vector<DaemonReply>{DaemonReply::Json(first), later("336512049", "1006110000000"),
                                 later("586512049", "1008110000000")});
  }
  auto c = Connect();
  ASSERT_TRUE(c);
  std::size_t requests_at_wait = 0;
  wait_hook_ = [&] { requests_at_wait = daemon_.Requests().size(); };
  auto m = c->Collect(Context());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(waits_, 1);
  const auto requests = daemon_.Requests();
  // The version ping, the listing, three inspections and two samples,
  // asked side by side.
  EXPECT_EQ(requests_at_wait, 7u);
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_THAT(
      std::vector<std::string>(requests.begin() + 7, requests.end()),
      UnorderedElementsAre("GET /v1.44/containers/" + ids[0] + "/stats?one-shot=1&stream=0",
                           "GET /v1.44/containers/" + ids[2] + "/stats?one-shot=1&stream=0"));
  const auto& metrics = static_cast<const DockerMetrics&>(**m);
  for (std::size_t i : {0u, 2u}) {
    // 0.25 s of 2 s of host time, on 2 online CPUs.
    EXPECT_DOUBLE_EQ((*metrics.containers)[i].cpu_percent, 25);
  }
  EXPECT_EQ((*metrics.containers)[1].cpu_percent, 0);

  // The next cycle measures from the second samples, without a wait.
  waits_ = 0;
  m = c->Collect(Context());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(waits_, 0);
  EXPECT_DOUBLE_EQ(static_cast<const DockerMetrics&>(**m).containers->back().cpu_percent, 25);
}

// Where the control group files are visible, a container's sample is read
// there, with the daemon's own formulas: the same figures as the daemon's
// statistics answer of the same counters, without asking it.
TEST_F(DockerCollectorTest, ControlGroupFilesGiveTheDaemonsFigures) {
  const std::string id(64, 'd');
  daemon_.Route("GET /containers/json?all=1",
                DaemonReply::Json(R"([{"Id":")" + id + R"(","Names":["/db"],"State":"running"}])"));
  // The counters of stats_v1_shm.json, then 0.25 s more of the container's
  // CPU and 2 s more of the host's.
  const std::string first = testing::ReadFixture("stats_v1_shm.json");
  std::string later = first;
  for (auto [from, to] :
       {std::pair{"86512049", "336512049"}, std::pair{"1004110000000", "1006110000000"}}) {
    later.replace(later.find(from), std::string_view(from).size(), to);
  }
  daemon_.Route("GET /containers/" + id + "/stats?one-shot=1&stream=0",
                std::vector<DaemonReply>{DaemonReply::Json(first), DaemonReply::Json(later)});

  rookvale::testing::TempDir root;
  const std::string group = "docker/" + id;
  auto host_cpu = [&](int ticks) {
    root.Write("proc/stat", "cpu  " + std::to_string(ticks) +
                                " 0 0 0 0 0 0 0 0 0\ncpu0 1 0 0 0 0 0 0 0 0 0\n"
                                "cpu1 1 0 0 0 0 0 0 0 0 0\n");
  };
  host_cpu(100411);
  root.Write("proc/meminfo", "MemTotal:       24683492 kB\nMemFree:        1000 kB\n");
  root.Write("proc/4242/cgroup", "4:memory:/" + group + "\n2:cpu,cpuacct:/" + group + "\n");
  root.Write("sys/fs/cgroup/cpu,cpuacct/" + group + "/cpuacct.usage", "86512049\n");
  root.Write("sys/fs/cgroup/memory/" + group + "/memory.usage_in_bytes", "51142656\n");
  root.Write("sys/fs/cgroup/memory/" + group + "/memory.limit_in_bytes", "67108864\n");
  root.Write("sys/fs/cgroup/memory/" + group + "/memory.stat",
             "cache 50331648\ninactive_file 0\ntotal_cache 50331648\ntotal_inactive_file 0\n");
  host::HostPaths paths;
  paths.proc = root.Join("proc");
  paths.sys = root.Join("sys");

  std::vector<std::string> results;
  for (const bool with_pid : {false, true}) {
    SCOPED_TRACE(with_pid ? "control group files" : "statistics requests");
    daemon_.Route(
        "GET /containers/" + id + "/json",
        DaemonReply::Json(R"({"RestartCount":2,"State":{"Pid":)" +
                          std::string(with_pid ? "4242" : "0") + R"(},"Config":{"Tty":false}})"));
    host_cpu(100411);
    root.Write("sys/fs/cgroup/cpu,cpuacct/" + group + "/cpuacct.usage", "86512049\n");
    wait_hook_ = [&] {
      host_cpu(100611);
      root.Write("sys/fs/cgroup/cpu,cpuacct/" + group + "/cpuacct.usage", "336512049\n");
    };
    auto c = Connect(paths);
    ASSERT_TRUE(c);
    results.push_back(CollectJson(*c));
    EXPECT_EQ(StatsRequests(), with_pid ? 0u : 2u);
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[1],
            R"({"running":1,"stopped":0,"total":1,"containers":[{"id":"dddddddddddd","name":"db",)"
            R"("image":"","state":"running","status":"","restart_count":2,"cpu_percent":25,)"
            R"("memory_usage_bytes":51142656,"memory_limit_bytes":67108864,)"
            R"("memory_percent":76.20849609375}]})");
}

// Without the files, the containers' statistics are asked for side by side
// (each request waits for the daemon's next tick), at most kStatsInFlight at
// once.
TEST_F(DockerCollectorTest, StatisticsAreAskedSideBySide) {
  const std::size_t n = kStatsInFlight + 8;
  std::string list = "[";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = fmt::format("{:064x}", i + 1);
    list += (i ? "," : "") + std::string(R"({"Id":")") + id + R"(","State":"running"})";
    daemon_.Route("GET /containers/" + id + "/stats?one-shot=1&stream=0", DaemonReply::Hang());
  }
  daemon_.Route("GET /containers/json?all=1", DaemonReply::Json(list + "]"));
  auto c = Connect();
  ASSERT_TRUE(c);
  const Context ctx = Context::WithCancel(Context());
  Result<Metrics> m = Error("not run");
  std::thread collecting([&] { m = c->Collect(ctx); });
  for (int i = 0; i < 1000 && StatsRequests() < kStatsInFlight; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(StatsRequests(), kStatsInFlight);
  // None more while they wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StatsRequests(), kStatsInFlight);
  ctx.Cancel();
  collecting.join();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().IsCanceled()) << m.error().Message();
}

// Statistics the daemon answers at its next tick are asked for at the start
// of the cycle (Begin), so that the tick passes while the collectors before
// this one work; Collect takes those answers instead of asking again.
TEST_F(DockerCollectorTest, AsksForStatisticsWhenTheCycleBegins) {
  const std::vector<std::string> ids = {std::string(64, 'a'), std::string(64, 'b')};
  daemon_.Route("GET /containers/json?all=1",
                DaemonReply::Json(R"([{"Id":")" + ids[0] + R"(","State":"running"},{"Id":")" +
                                  ids[1] + R"(","State":"running"}])"));
  const std::string first = testing::ReadFixture("stats_v1_shm.json");
  auto later = [&first](int k) {
    std::string s = first;
    for (auto [from, to] : {std::pair{"86512049", 86512049 + k * 250000000ull},
                            std::pair{"1004110000000", 1004110000000ull + k * 2000000000ull}}) {
      s.replace(s.find(from), std::string_view(from).size(), std::to_string(to));
    }
    return DaemonReply::Json(s);
  };
  for (const std::string& id : ids) {
    daemon_.Route("GET /containers/" + id + "/stats?one-shot=1&stream=0",
                  std::vector<DaemonReply>{later(0), later(1), later(2), later(3)});
  }
  auto c = Connect();
  ASSERT_TRUE(c);
  // Nothing is known to need the daemon before the first cycle.
  c->Begin(Context());
  ASSERT_TRUE(c->Collect(Context()).ok());
  ASSERT_EQ(StatsRequests(), 4u);  // two samples each, a wait apart

  c->Begin(Context());
  for (int i = 0; i < 1000 && StatsRequests() < 6; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(StatsRequests(), 6u);
  auto m = c->Collect(Context());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(StatsRequests(), 6u);
  for (const ContainerMetric& cm : *static_cast<const DockerMetrics&>(**m).containers) {
    EXPECT_DOUBLE_EQ(cm.cpu_percent, 25);
  }
  // Collect without Begin asks itself.
  m = c->Collect(Context());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(StatsRequests(), 8u);
}

// A daemon that takes a request and never answers costs that request's
// time limit: the collection fails saying so, and the next cycle works.
TEST_F(DockerCollectorTest, ARequestWithoutAnswerFailsTheCycleAtItsLimit) {
  const std::string running = FakeDaemon::kRunningId;
  const std::string no_answer =
      "no answer from the Docker daemon at unix://" + daemon_.path() + " within 200ms: GET ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /containers/json?all=1", "listing containers: " + no_answer},
      {"GET /containers/" + running + "/stats?one-shot=1&stream=0",
       "reading statistics of container 8dfafdbc3a40: " + no_answer},
      {"GET /containers/" + running + "/json", "inspecting container 8dfafdbc3a40: " + no_answer},
  };
  daemon_.SetApiVersion("1.41");
  auto client = docker::Client::New(daemon_.path(), {.ping = 200ms, .request = 200ms});
  ASSERT_TRUE(client.ok());
  DockerCollector c(std::move(*client));
  for (const auto& [route, error] : cases) {
    SCOPED_TRACE(route);
    daemon_.ServeFixtures();
    daemon_.Route(route, DaemonReply::Hang());
    // Far beyond the limit: a missing limit fails the test instead of hanging it.
    Context guard = Context::WithTimeout(Context(), 60s);
    auto m = c.Collect(guard);
    ASSERT_FALSE(m.ok());
    EXPECT_FALSE(guard.Done());
    EXPECT_TRUE(m.error().IsDeadlineExceeded());
    EXPECT_THAT(m.error().Message(), ::testing::StartsWith(error));

    daemon_.ServeFixtures();
    rookvale::testing::ExpectGolden("docker.json", CollectJson(c));
  }
}

TEST(NewDockerTest, FailsWithoutADaemon) {
  rookvale::testing::TempDir dir;
  const std::string missing = dir.Join("docker.sock");
  auto c = NewDocker(missing);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(),
            "connecting to docker: Cannot connect to the Docker daemon at unix://" + missing +
                ". Is the docker daemon running?");

  auto too_long = NewDocker("/" + std::string(200, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_THAT(too_long.error().Message(),
              ::testing::StartsWith("creating docker client: unix socket path \"/xxx"));
}

TEST(NewDockerTest, GivesUpOnADaemonThatNeverAnswersThePing) {
  rookvale::testing::TempDir dir;
  FakeDaemon daemon(dir.Join("docker.sock"));
  ASSERT_TRUE(daemon.ok());
  daemon.Route("GET /_ping", DaemonReply::Hang());
  const auto start = std::chrono::steady_clock::now();
  auto c = NewDocker(daemon.path());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().IsDeadlineExceeded()) << c.error().Message();
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 15s);
}

// A daemon that was not answering at start-up is tried again once per cycle,
// from the second cycle on, until it answers; then the collector works as
// one made by NewDocker.
TEST(RetryingDockerTest, SetsItselfUpOnceTheDaemonAnswers) {
  rookvale::testing::TempDir dir;
  const std::string path = dir.Join("docker.sock");
  auto c = DockerCollector::Retrying(path);
  EXPECT_EQ(c->Name(), "docker");
  // The cycle right after the failed start-up try; then one without a socket.
  EXPECT_FALSE(c->Ready(Context()));
  EXPECT_FALSE(c->Ready(Context()));

  std::optional<FakeDaemon> daemon(std::in_place, path);
  ASSERT_TRUE(daemon->ok());
  daemon->Route("GET /_ping", DaemonReply::Json(R"({"message":"starting"})", 500));
  EXPECT_FALSE(c->Ready(Context()));
  EXPECT_FALSE(c->Ready(Context()));
  EXPECT_THAT(daemon->Requests(), ElementsAre("HEAD /_ping", "HEAD /_ping"));

  daemon->Route("GET /_ping", DaemonReply::Text("OK", 200));
  daemon->ServeFixtures();
  daemon->SetApiVersion("1.41");
  EXPECT_TRUE(c->Ready(Context()));
  EXPECT_TRUE(c->Ready(Context()));
  rookvale::testing::ExpectGolden("docker.json", CollectJson(*c));
  // One ping for the try that worked, none for the next Ready, and one to
  // settle the API version before the first listing.
  auto requests = daemon->Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(requests.begin(), requests.begin() + 5),
              ElementsAre("HEAD /_ping", "HEAD /_ping", "HEAD /_ping", "HEAD /_ping",
                          "GET /v1.41/containers/json?all=1"));
}

// The formula cases, one sample each. 3 stands for the CPUs this process
// may use.
TEST(DockerFormulaTest, CpuAndMemoryFromOneSample) {
  struct Case {
    std::string name;
    std::string sample;
    double cpu_percent;
    std::uint64_t usage;
    std::uint64_t limit;
    double memory_percent;
  };
  const std::string kCpu =
      R"("cpu_stats":{"cpu_usage":{"total_usage":400},"system_cpu_usage":2000,"online_cpus":2},)"
      R"("precpu_stats":{"cpu_usage":{"total_usage":300},"system_cpu_usage":1000})";
  const std::vector<Case> cases = {
      {"online_cpus", "{" + kCpu + "}", 20, 0, 0, 0},
      {"percpu_usage when online_cpus is 0",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":400,"percpu_usage":[1,2,3,4]},)"
       R"("system_cpu_usage":2000,"online_cpus":0},)"
       R"("precpu_stats":{"cpu_usage":{"total_usage":300},"system_cpu_usage":1000}})",
       40, 0, 0, 0},
      {"usable CPUs when neither",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":400,"percpu_usage":[]},"system_cpu_usage":2000},)"
       R"("precpu_stats":{"cpu_usage":{"total_usage":300},"system_cpu_usage":1000}})",
       100.0 / 1000.0 * 3 * 100, 0, 0, 0},
      {"previous CPU total greater",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":300},"system_cpu_usage":2000,"online_cpus":2},)"
       R"("precpu_stats":{"cpu_usage":{"total_usage":400},"system_cpu_usage":1000}})",
       0, 0, 0, 0},
      {"previous system total greater",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":400},"system_cpu_usage":1000,"online_cpus":2},)"
       R"("precpu_stats":{"cpu_usage":{"total_usage":300},"system_cpu_usage":2000}})",
       0, 0, 0, 0},
      {"first sample without precpu",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":18446744073709551615},)"
       R"("system_cpu_usage":18446744073709551615,"online_cpus":4}})",
       400, 0, 0, 0},
      {"total_inactive_file first (cgroup v1)",
       R"({"memory_stats":{"usage":1000,"limit":4000,)"
       R"("stats":{"cache":300,"total_inactive_file":200,"inactive_file":100}}})",
       0, 800, 4000, 20},
      {"inactive_file alone (cgroup v2)",
       R"({"memory_stats":{"usage":1000,"limit":4000,"stats":{"inactive_file":100}}})", 0, 900,
       4000, 22.5},
      {"inactive_file 0 is still taken over cache",
       R"({"memory_stats":{"usage":1000,"limit":4000,"stats":{"cache":200,"inactive_file":0}}})", 0,
       1000, 4000, 25},
      {"cache when neither (old daemons)",
       R"({"memory_stats":{"usage":1000,"limit":4000,"stats":{"cache":200}}})", 0, 800, 4000, 20},
      {"inactive files larger than usage",
       R"({"memory_stats":{"usage":1000,"limit":4000,"stats":{"total_inactive_file":1500}}})", 0,
       1000, 4000, 25},
      {"page cache larger than usage",
       R"({"memory_stats":{"usage":1000,"limit":4000,"stats":{"cache":1500}}})", 0, 1000, 4000, 25},
      {"no stats", R"({"memory_stats":{"usage":1000,"limit":3000}})", 0, 1000, 3000,
       1000.0 / 3000.0 * 100.0},
      {"limit 0", R"({"memory_stats":{"usage":1000,"limit":0}})", 0, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = docker::ParseStats(c.sample);
    ASSERT_TRUE(stats.ok()) << stats.error().Message();
    ContainerMetric m;
    FillMemory(stats->memory_stats, m);
    EXPECT_EQ(CpuPercent(*stats, 3), c.cpu_percent);
    EXPECT_EQ(m.memory_usage, c.usage);
    EXPECT_EQ(m.memory_limit, c.limit);
    EXPECT_EQ(m.memory_percent, c.memory_percent);
  }
}

// Real daemon answers: a container limited to 64 MiB holding 48 MiB in
// /dev/shm (cgroup v1: all of it in `cache`; v2: in `shmem`, not in
// `inactive_file`), and one with 16 MiB in /dev/shm and a 24 MiB file
// written once. The figures are those `docker stats` showed beside them.
TEST(DockerFormulaTest, MemoryAsTheDockerCliShowsIt) {
  struct Case {
    std::string fixture;
    std::uint64_t usage;
    double memory_percent;
  };
  const std::vector<Case> cases = {
      {"stats_v1_shm.json", 51142656, 76.21},                                    // 48.77MiB / 64MiB
      {"stats_v2_shm.json", 51187712, 76.28},                                    // 48.82MiB / 64MiB
      {"stats_v1_file_and_shm.json", 17874944, 17874944 / 25275895808.0 * 100},  // 17.05MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto stats = docker::ParseStats(testing::ReadFixture(c.fixture));
    ASSERT_TRUE(stats.ok()) << stats.error().Message();
    ContainerMetric m;
    FillMemory(stats->memory_stats, m);
    EXPECT_EQ(m.memory_usage, c.usage);
    EXPECT_NEAR(m.memory_percent, c.memory_percent, 0.01);
  }
}

}  // namespace
}  // namespace rookvale::collector
