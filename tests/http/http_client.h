#pragma once

// A raw HTTP client for the tests: sends exactly the bytes it is given and
// reads exactly what comes back, so the tests see the service's bytes as a
// browser would, nothing added or removed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veyrune::http::testing {

class RawHttpConnection {
 public:
  explicit RawHttpConnection(uint16_t port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // A small receive buffer lets a test stop reading early on.
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      throw std::runtime_error("cannot connect to the HTTP port");
    }
  }
  ~RawHttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the service closed: what it answered is still to be read
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Everything until the service closes the connection; nothing when it
  // has not closed within `timeout` (what came so far is then in `partial`).
  std::optional<std::string> ReadToClose(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::move(partial);
      partial.append(chunk, static_cast<size_t>(got));
    }
  }

  std::string partial;

 private:
  int fd_ = -1;
};

// One request, its whole answer.
inline std::string Exchange(uint16_t port, std::string_view request) {
  RawHttpConnection connection(port);
  connection.Send(request);
  return connection.ReadToClose().value_or("(no close within 10 s: " + connection.partial + ")");
}

inline std::string Get(uint16_t port, std::string_view target, std::string_view version = "HTTP/1.1") {
  return Exchange(port, "GET " + std::string(target) + " " + std::string(version) + "\r\nHost: localhost\r\n\r\n");
}

// The status line of an answer ("HTTP/1.1 200 OK").
inline std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// The body of an answer.
inline std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace veyrune::http::testing
