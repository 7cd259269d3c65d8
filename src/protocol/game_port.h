#pragma once

// The game port: the listening socket and one session thread per client
// connection (`tclientthread`), each reading its connection's packets and
// handling them one after the other.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace veyrune {

class tclient;

// The thread that serves one connection; it ends, and frees itself, with
// the session.
class tclientthread {
 public:
  explicit tclientthread(std::shared_ptr<tclient> socket) : socket_(std::move(socket)) {}

  // The session: reads and handles packets until the connection closes,
  // then runs the session-closed handling.
  void Run();

  uint8_t Started() const { return started_.load(std::memory_order_acquire); }
  const std::shared_ptr<tclient>& socket() const { return socket_; }

 private:
  std::shared_ptr<tclient> socket_;
  std::atomic<uint8_t> started_{0};
};

// What happens when a session ends (on the session's thread), after the
// "disconnected." line: the drag clean-up and the start of "onlogout" for a
// connection bound to a player.
void SessionClosed(tclient& client);

class GamePort {
 public:
  GamePort() = default;
  ~GamePort();
  GamePort(const GamePort&) = delete;
  GamePort& operator=(const GamePort&) = delete;

  // Listens on every local address; port 0 takes a free one (tests).
  // Throws when the port cannot be opened.
  void Open(uint16_t port);
  // Stops listening, closes every connection still open and waits for
  // their sessions to end.
  void Close();
  // While suspended, connections wait in the backlog until acceptance
  // resumes.
  void SetAccepting(bool accept);

  // The port listened on; 0 while closed.
  uint16_t port() const { return port_.load(); }
  // Sessions whose thread has not ended.
  size_t LiveSessions() const { return live_sessions_.load(); }

  // The size past which a client's unsent packets close its connection.
  void set_queue_limit(size_t bytes) { queue_limit_.store(bytes); }

 private:
  void AcceptLoop();
  void StartSession(boost::asio::ip::tcp::socket socket);

  std::mutex lock_;
  std::condition_variable changed_;
  bool accepting_ = true;  // under lock_
  bool closing_ = false;   // under lock_
  std::vector<std::weak_ptr<tclient>> connections_;  // under lock_

  boost::asio::io_context io_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread accept_thread_;
  std::atomic<uint16_t> port_{0};
  std::atomic<size_t> live_sessions_{0};
  std::atomic<size_t> queue_limit_{size_t{1} << 20};
};

// The server's game port.
GamePort& TheGamePort();

}  // namespace veyrune
