// How far past its time limit a probe ends: an HTTP probe of a server that
// accepts the connection and never answers, and a TCP probe of a port whose
// listen queue is full (the kernel drops the connection request). The
// "overshoot_%" counter is the mean time over the limit in percent of the
// limit, "worst_%" the largest.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collector/services.h"

namespace {

using Clock = std::chrono::steady_clock;

// A socket listening on 127.0.0.1 at an ephemeral port; its address is
// returned through addr.
int ListenLoopback(int backlog, sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

// Accepts every connection on a loopback port and keeps it open, silent,
// until destroyed.
class SilentServer {
 public:
  SilentServer() {
    sockaddr_in addr;
    fd_ = ListenLoopback(64, addr);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) held_.push_back(c);
        }
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

// A listening port whose one place in the queue is taken.
class FullListener {
 public:
  FullListener() {
    sockaddr_in addr;
    fd_ = ListenLoopback(0, addr);
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

void MeasureOvershoot(benchmark::State& state, const std::string& type,
                      const std::string& endpoint) {
  const auto limit = std::chrono::milliseconds(state.range(0));
  auto checker = rookvale::collector::NewServiceCollector(
      {{"silent", type, rookvale::collector::ParseCheckKind(type), endpoint, limit}});
  double over_ns = 0;
  double worst_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto metrics = checker->Collect(rookvale::Context());
    const double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    benchmark::DoNotOptimize(metrics);
    const double over = took - static_cast<double>(std::chrono::nanoseconds(limit).count());
    over_ns += over;
    if (over > worst_ns) worst_ns = over;
  }
  const double limit_ns = static_cast<double>(std::chrono::nanoseconds(limit).count());
  state.counters["overshoot_%"] =
      100.0 * over_ns / static_cast<double>(state.iterations()) / limit_ns;
  state.counters["worst_%"] = 100.0 * worst_ns / limit_ns;
}

void BM_SilentHttpProbe(benchmark::State& state) {
  SilentServer server;
  MeasureOvershoot(state, "http", "http://127.0.0.1:" + std::to_string(server.port()) + "/");
}
BENCHMARK(BM_SilentHttpProbe)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

void BM_FullQueueTcpProbe(benchmark::State& state) {
  FullListener listener;
  MeasureOvershoot(state, "tcp", "127.0.0.1:" + std::to_string(listener.port()));
}
BENCHMARK(BM_FullQueueTcpProbe)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
