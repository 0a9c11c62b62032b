// HTTP servers on loopback for tests, each running on its own threads.
// FakeServer is a real server (cpp-httplib) for well-behaved answers;
// RawServer works on the socket itself, for the faults a server library
// will not produce: bodies cut short or trickling, connections reset after
// the request was read.
#pragma once

#include <httplib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/text.h"

namespace rookvale::testing {

class FakeServer {
 public:
  FakeServer() = default;
  ~FakeServer() { Stop(); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return server_; }

  // Starts listening on an ephemeral port; routes must be set before.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Reads each request whole (head and a Content-Length body), records it, and
// hands the socket to a script that writes whatever it likes and says
// whether the connection stays open for another request.
class RawServer {
 public:
  struct Request {
    std::string line;  // the request line as sent: "POST /a/./b HTTP/1.1"
    std::string head;  // the whole head, request line included
    std::string body;
    int index = 0;          // among all requests, from 0
    int on_connection = 0;  // among the requests on its connection, from 0
  };
  // Returns true to read another request on the same connection.
  using Script = std::function<bool(RawServer&, const Request&, int fd)>;

  explicit RawServer(Script script) : script_(std::move(script)) {}
  ~RawServer() { Stop(); }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  void Start() {
    LoopbackSocket s = BindLoopback(-1);
    listen_fd_ = s.fd;
    port_ = s.port;
    Listen();
  }

  void StartUnix(const std::string& path) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    Listen();
  }

  void Stop() {
    if (listen_fd_ < 0) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  bool stopping() const { return stopping_; }

  // Writes all of text; false once the peer is gone.
  static bool Write(int fd, std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Makes the close that follows a reset (RST) instead of an orderly end.
  static void ResetOnClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

 private:
  void Listen() {
    ::listen(listen_fd_, 16);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        open_.push_back(fd);
        connections_.emplace_back([this, fd] { Serve(fd); });
      }
    });
  }

  // Reads up to the end of the head and then Content-Length bytes of body;
  // false when the peer closed first.
  static bool ReadRequest(int fd, std::string& buffer, Request& req) {
    char chunk[65536];
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    req.head = buffer.substr(0, head_end + 4);
    req.line = req.head.substr(0, req.head.find("\r\n"));
    size_t length = 0;
    const std::string lower = rookvale::ToLower(req.head);
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(lower.substr(at + 17));
    }
    while (buffer.size() < head_end + 4 + length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    req.body = buffer.substr(head_end + 4, length);
    buffer.erase(0, head_end + 4 + length);
    return true;
  }

  void Serve(int fd) {
    std::string buffer;
    for (int on_connection = 0;; ++on_connection) {
      Request req;
      if (!ReadRequest(fd, buffer, req)) break;
      req.on_connection = on_connection;
      {
        std::lock_guard lock(mu_);
        req.index = static_cast<int>(seen_.size());
        seen_.push_back(req);
      }
      if (!script_(*this, req, fd)) break;
    }
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;  // guarded by mu_ while running
  std::vector<int> open_;                 // guarded by mu_
  std::vector<Request> seen_;             // guarded by mu_
};

}  // namespace rookvale::testing
