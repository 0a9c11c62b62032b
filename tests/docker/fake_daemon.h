// A stand-in for the Docker daemon in tests: HTTP/1.1 on a real Unix socket,
// served by one thread with plain sockets. It answers from routes the test
// sets (canned JSON, error statuses, no answer at all, or a connection closed
// without answering) and records every request line, so a test can check the
// exact requests, including their negotiated /v<version> prefix.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixture.h"

namespace rookvale::testing {

struct DaemonReply {
  enum class Mode {
    kAnswer,  // send status, headers and body
    kHang,    // read the request and never answer
    kClose,   // close the connection without answering
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Mode mode = Mode::kAnswer;

  static DaemonReply Json(std::string body, int status = 200) {
    return {status, std::move(body), "application/json", Mode::kAnswer};
  }
  static DaemonReply Text(std::string body, int status) {
    return {status, std::move(body), "text/plain; charset=utf-8", Mode::kAnswer};
  }
  static DaemonReply Hang() { return {0, "", "", Mode::kHang}; }
  static DaemonReply Close() { return {0, "", "", Mode::kClose}; }
};

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath("docker/" + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FakeDaemon {
 public:
  // Listens at socket_path at once; answers GET and HEAD /_ping with 200 and
  // the API-Version header until told otherwise.
  explicit FakeDaemon(std::string socket_path) : path_(std::move(socket_path)) {
    Route("GET /_ping", DaemonReply::Text("OK", 200));
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ok_ = listen_fd_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0 &&
          ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_fd_, 128) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }

  ~FakeDaemon() {
    if (thread_.joinable()) {
      char c = 0;
      (void)!::write(wake_[1], &c, 1);
      thread_.join();
    }
    for (const auto& [fd, conn] : conns_) ::close(fd);
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    ::unlink(path_.c_str());
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

  // The version sent as API-Version on every answer; "" sends none.
  void SetApiVersion(std::string v) {
    std::lock_guard lock(mu_);
    api_version_ = std::move(v);
  }

  // The reply to "METHOD /path?query", where a /v<version> prefix of the
  // path is left out. HEAD takes the GET route when it has none of its own;
  // anything unrouted gets 404 with a JSON message, as the daemon does.
  void Route(const std::string& key, DaemonReply reply) {
    Route(key, std::vector<DaemonReply>{std::move(reply)});
  }
  // Replies in turn, one per request, the last one for every request after.
  void Route(const std::string& key, std::vector<DaemonReply> replies) {
    std::lock_guard lock(mu_);
    routes_[key] = {std::move(replies), 0};
  }

  // Replies computed per request: every "METHOD /path?query" that starts
  // with key and has no route of its own goes to handler, which gets the
  // target without its version prefix. Called on the serving thread.
  using Handler = std::function<DaemonReply(const std::string& target)>;
  void RouteAll(const std::string& key, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[key] = std::move(handler);
  }

  // The fixture set: three containers (running, exited, paused), a
  // statistics sample for the running one and an inspection for each.
  void ServeFixtures() {
    Route("GET /containers/json?all=1", DaemonReply::Json(ReadFixture("containers.json")));
    Route("GET /containers/" + std::string(kRunningId) + "/stats?one-shot=1&stream=0",
          DaemonReply::Json(ReadFixture("stats_running.json")));
    Route("GET /containers/" + std::string(kRunningId) + "/json",
          DaemonReply::Json(ReadFixture("inspect_running.json")));
    Route("GET /containers/" + std::string(kExitedId) + "/json",
          DaemonReply::Json(ReadFixture("inspect_exited.json")));
    Route("GET /containers/" + std::string(kPausedId) + "/json",
          DaemonReply::Json(ReadFixture("inspect_paused.json")));
  }
  static constexpr const char* kRunningId =
      "8dfafdbc3a40a8c3f6e1c8cc2a2a1f5b1d9d1c0b6e8e1f0c0d3c1a2b3c4d5e6f";
  static constexpr const char* kExitedId =
      "9cd87474be90e0f1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071829";
  static constexpr const char* kPausedId =
      "3176a2479c92f0e1d2c3b4a5968778695a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d";

  // Request lines in arrival order, e.g. "GET /v1.41/containers/json?all=1".
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  // Connections accepted so far.
  int Connections() const { return accepted_.load(); }

 private:
  struct Conn {
    std::string in;
    bool hung = false;
  };

  void Serve() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (const auto& [fd, conn] : conns_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          conns_[fd];
          ++accepted_;
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          conns_.erase(fds[i].fd);
          continue;
        }
        Conn& conn = conns_[fds[i].fd];
        if (conn.hung) continue;
        conn.in.append(buf, static_cast<std::size_t>(n));
        if (!HandleRequests(fds[i].fd, conn)) {
          ::close(fds[i].fd);
          conns_.erase(fds[i].fd);
        }
      }
    }
  }

  // Answers every complete request buffered on conn; false closes it.
  bool HandleRequests(int fd, Conn& conn) {
    for (;;) {
      const auto end = conn.in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      const std::string head = conn.in.substr(0, end);
      std::size_t body_len = 0;
      if (auto cl = head.find("\r\nContent-Length: "); cl != std::string::npos) {
        body_len = std::stoul(head.substr(cl + 18));
      }
      if (conn.in.size() < end + 4 + body_len) return true;
      conn.in.erase(0, end + 4 + body_len);

      const std::string line = head.substr(0, head.find("\r\n"));
      const std::string method = line.substr(0, line.find(' '));
      std::string target = line.substr(method.size() + 1);
      target = target.substr(0, target.rfind(' '));

      DaemonReply reply;
      std::string version;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(method + " " + target);
        reply = Lookup(method, target);
        version = api_version_;
      }
      if (reply.mode == DaemonReply::Mode::kClose) return false;
      if (reply.mode == DaemonReply::Mode::kHang) {
        conn.hung = true;
        return true;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                        "\r\nContent-Type: " + reply.content_type +
                        "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (!version.empty()) out += "API-Version: " + version + "\r\n";
      out += "\r\n";
      if (method != "HEAD") out += reply.body;
      for (std::size_t off = 0; off < out.size();) {
        ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
      }
    }
  }

  DaemonReply Lookup(const std::string& method, std::string target) {
    // Leaves out a version prefix such as /v1.41.
    if (target.rfind("/v", 0) == 0) {
      const auto slash = target.find('/', 2);
      if (slash != std::string::npos && target.find_first_not_of("0123456789.", 2) == slash) {
        target = target.substr(slash);
      }
    }
    if (auto it = routes_.find(method + " " + target); it != routes_.end()) return Next(it->second);
    if (method == "HEAD") {
      if (auto it = routes_.find("GET " + target); it != routes_.end()) return Next(it->second);
    }
    for (const auto& [key, handler] : handlers_) {
      if ((method + " " + target).rfind(key, 0) == 0) return handler(target);
    }
    return DaemonReply::Json(R"({"message":"page not found"})", 404);
  }

  static std::string Reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 400:
        return "Bad Request";
      case 404:
        return "Not Found";
      case 409:
        return "Conflict";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      default:
        return "Status";
    }
  }

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  bool ok_ = false;
  std::thread thread_;
  std::map<int, Conn> conns_;  // serving thread only
  std::atomic<int> accepted_{0};

  mutable std::mutex mu_;
  struct Replies {
    std::vector<DaemonReply> in_turn;
    std::size_t served = 0;
  };
  static DaemonReply Next(Replies& r) {
    if (r.in_turn.empty()) return DaemonReply::Close();
    return r.in_turn[std::min(r.served++, r.in_turn.size() - 1)];
  }

  std::map<std::string, Replies> routes_;
  std::map<std::string, Handler> handlers_;
  std::string api_version_ = "1.44";
  std::vector<std::string> requests_;
};

}  // namespace rookvale::testing
