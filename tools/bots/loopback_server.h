#pragma once

// A small server on 127.0.0.1 that serves each connection on a thread of its
// own with blocking calls, as the game server does. The bots use it as an
// echo server for the floor of their round-trip times; tests give it a game
// server's part.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace veyrune::bots {

class LoopbackServer {
 public:
  // Serves one connection; when it returns, the connection ends.
  using Serve = std::function<void(int fd)>;

  // Listens at a free port. Throws std::runtime_error when it cannot.
  explicit LoopbackServer(Serve serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }

  // Closes the port, ends every connection in both directions (their reads
  // return the end of the stream) and waits for their threads.
  void Stop();

 private:
  void AcceptLoop();

  Serve serve_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // guards the two lists
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// Sends back every byte until the peer stops sending.
void EchoConnection(int fd);

// Blocking helpers for serving functions: false at the end of the stream or
// on an error.
bool ReadExactly(int fd, std::span<uint8_t> bytes);
bool WriteAll(int fd, std::span<const uint8_t> bytes);

}  // namespace veyrune::bots
