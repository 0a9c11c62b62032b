// Containers and their logs behind the fake Docker daemon: the container
// list, inspection (for the TTY flag) and the log endpoint with since, until
// and tail applied the way the daemon's json-file driver does (the tail of
// the whole log first, then the time window), answered as a multiplexed
// stream or, for a TTY container, raw. Stamps are nanoseconds since the
// epoch, written as the daemon writes them (RFC 3339, nine fraction digits).
#pragma once

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "docker/fake_daemon.h"

namespace rookvale::testing {

struct FakeContainer {
  std::string id;
  std::string name;
  std::string state = "running";
  bool tty = false;
  std::vector<std::pair<std::int64_t, std::string>> lines;  // stamp, text
};

class FakeContainers {
 public:
  // Serves daemon until destroyed; the daemon must outlive it.
  explicit FakeContainers(FakeDaemon& daemon) {
    daemon.RouteAll("GET /containers/",
                    [this](const std::string& target) { return Answer(target); });
  }

  void Add(FakeContainer c) {
    std::lock_guard lock(mu_);
    std::string id = c.id;
    containers_[id] = std::move(c);
  }
  void Write(const std::string& id, std::int64_t stamp, std::string text) {
    std::lock_guard lock(mu_);
    containers_[id].lines.emplace_back(stamp, std::move(text));
  }
  // `docker rm`: gone with its log.
  void Remove(const std::string& id) {
    std::lock_guard lock(mu_);
    containers_.erase(id);
  }
  // Stamps to the whole second as Podman's Engine API writes them, and
  // `since` and `until` taken to the whole second.
  void WholeSeconds() {
    std::lock_guard lock(mu_);
    whole_seconds_ = true;
  }
  void SetState(const std::string& id, std::string state) {
    std::lock_guard lock(mu_);
    containers_[id].state = std::move(state);
  }
  // Log requests answered so far.
  int LogRequests() const {
    std::lock_guard lock(mu_);
    return log_requests_;
  }

  // The daemon's stamp in front of each line: UTC, always nine digits.
  static std::string Stamp(std::int64_t ns) {
    const std::chrono::sys_seconds secs{std::chrono::seconds(ns / 1000000000)};
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09d}Z", secs, ns % 1000000000);
  }

 private:
  static std::string Param(const std::string& query, const std::string& name) {
    const std::string key = name + "=";
    for (std::size_t at = 0; at < query.size();) {
      std::size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      if (query.compare(at, key.size(), key) == 0) {
        return query.substr(at + key.size(), end - at - key.size());
      }
      at = end + 1;
    }
    return "";
  }
  // "secs.nanos" in nanoseconds.
  static std::int64_t ApiTime(const std::string& t) {
    const std::size_t dot = t.find('.');
    std::int64_t ns = std::stoll(t.substr(0, dot)) * 1000000000;
    if (dot != std::string::npos) ns += std::stoll((t.substr(dot + 1) + "000000000").substr(0, 9));
    return ns;
  }

  DaemonReply Answer(const std::string& target) {
    std::lock_guard lock(mu_);
    if (target == "/containers/json?all=1") {
      std::string body = "[";
      for (const auto& [id, c] : containers_) {
        if (body.size() > 1) body += ",";
        body += fmt::format(R"({{"Id":"{}","Names":["/{}"],"Image":"busybox","State":"{}"}})", id,
                            c.name, c.state);
      }
      return DaemonReply::Json(body + "]");
    }
    const std::string rest = target.substr(std::string("/containers/").size());
    const std::string id = rest.substr(0, rest.find('/'));
    auto it = containers_.find(id);
    if (it == containers_.end()) {
      return DaemonReply::Json(R"({"message":"No such container: )" + id + "\"}", 404);
    }
    const FakeContainer& c = it->second;
    if (rest == id + "/json") {
      return DaemonReply::Json(fmt::format(R"({{"RestartCount":0,"Config":{{"Tty":{}}}}})", c.tty));
    }
    ++log_requests_;
    const std::string query = target.substr(target.find('?') + 1);
    const std::string since = Param(query, "since"), until = Param(query, "until");
    const std::string tail = Param(query, "tail");
    std::size_t from = 0;
    if (!tail.empty() && tail != "all") {
      const std::size_t n = std::stoul(tail);
      if (c.lines.size() > n) from = c.lines.size() - n;
    }
    std::string body;
    for (std::size_t i = from; i < c.lines.size(); ++i) {
      const auto& [at, text] = c.lines[i];
      const std::int64_t unit = whole_seconds_ ? 1000000000 : 1;
      if (!since.empty() && at / unit < ApiTime(since) / unit) continue;
      if (!until.empty() && at / unit > ApiTime(until) / unit) continue;
      std::string line = (whole_seconds_ ? Stamp(at).substr(0, 19) + "Z" : Stamp(at)) + " " + text +
                         (c.tty ? "\r\n" : "\n");
      if (!c.tty) {
        const auto n = static_cast<std::uint32_t>(line.size());
        body += std::string{'\x01',
                            '\0',
                            '\0',
                            '\0',
                            static_cast<char>(n >> 24),
                            static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8),
                            static_cast<char>(n)};
      }
      body += line;
    }
    DaemonReply reply{
        200, body,
        c.tty ? "application/vnd.docker.raw-stream" : "application/vnd.docker.multiplexed-stream",
        DaemonReply::Mode::kAnswer};
    return reply;
  }

  mutable std::mutex mu_;
  std::map<std::string, FakeContainer> containers_;
  int log_requests_ = 0;
  bool whole_seconds_ = false;
};

}  // namespace rookvale::testing
