#pragma once

// The game port: the listening socket and the event loop that serves every
// connection. A few loop threads (from the core count) run it; each
// connection has one session (`tclientthread`) that reads its packets and
// hands them to their handlers one after the other, never two at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "protocol/framing.h"
#include "protocol/session_limits.h"

namespace veyrune {

class tclient;

// The session of one connection: reads whatever has come, handles every
// whole packet in order, then reads again; the next read begins only when
// the packets of the last are handled, so one connection's packets never
// run on two threads at once. When the connection ends the session runs
// the session-closed handling and then `ended`.
//
// A session given limits closes a connection that sends no whole login
// packet within the login time limit, and holds its client to a packet
// budget (see PacketBudget); one without (tests) has neither.
//
// A handler may hold the session (tclient::HoldSession) while its work
// goes on elsewhere: the session then stops after that packet, keeps the
// rest buffered and reads no more; when the last hold is dropped it goes on
// with the next buffered packet, on the loop. Between the two it has no
// operation under way, so it cannot end while held: a client gone in the
// meantime is noticed by the read that follows.
class tclientthread : public std::enable_shared_from_this<tclientthread> {
 public:
  tclientthread(std::shared_ptr<tclient> socket, std::function<void()> ended = {},
                std::shared_ptr<const SessionLimits> limits = nullptr)
      : socket_(std::move(socket)), ended_(std::move(ended)), limits_(std::move(limits)) {}

  // Begins reading; returns at once.
  void Start();

  const std::shared_ptr<tclient>& socket() const { return socket_; }

 private:
  void ReadMore();
  void Handle(const boost::system::error_code& error, size_t count);
  // Handles the buffered packets until one holds the session or none is
  // whole, then reads (or ends on garbage).
  void HandleBuffered();
  std::shared_ptr<void> TakeHold();
  // After a packet: true (and the session paused) when a hold lives.
  bool PauseIfHeld();
  void HoldReleased();
  void End();
  // The limits' part of the session (session_limits.cpp). StartLimits
  // arms the login timer; Admit says whether a whole packet that came at
  // `now` is to be handled (false drops it, and closes the connection with
  // its line once the client has been over budget for the time limit).
  void StartLimits();
  bool Admit(std::span<const uint8_t> packet, PacketBudget::Clock::time_point now);
  void StopLoginTimer();
  void LoginTimeOut(const boost::system::error_code& error);

  std::shared_ptr<tclient> socket_;
  std::function<void()> ended_;
  protocol::PacketAssembler packets_;
  const std::shared_ptr<const SessionLimits> limits_;
  std::optional<PacketBudget> budget_;
  std::optional<boost::asio::steady_timer> login_timer_;
  std::atomic<bool> login_received_{false};
  // The holds live from a handler on the loop to wherever their work ends.
  std::mutex hold_lock_;
  size_t holds_ = 0;     // under hold_lock_
  bool paused_ = false;  // under hold_lock_: stopped for a hold, to resume
};

// What happens when a session ends, after the "disconnected." line: the
// drag clean-up and the start of "onlogout" for a connection bound to a
// player.
void SessionClosed(tclient& client);

class GamePort {
 public:
  GamePort();
  ~GamePort();
  GamePort(const GamePort&) = delete;
  GamePort& operator=(const GamePort&) = delete;

  // Listens on every local address and starts the loop threads; port 0
  // takes a free one (tests). Throws StartStepError ("Cannot open the game
  // port 12346: Address already in use") when the port cannot be opened.
  void Open(uint16_t port);
  // Stops listening, closes every connection still open, waits for their
  // sessions to end and stops the loop threads. A session held by its
  // login's password check ends once the check is over; checks still queued
  // for a closed connection are skipped, so the wait stays short.
  void Close();
  // While suspended, connections wait in the backlog until acceptance
  // resumes.
  void SetAccepting(bool accept);

  // The port listened on; 0 while closed.
  uint16_t port() const { return port_.load(); }
  // Sessions that have not ended.
  size_t LiveSessions() const { return live_sessions_.load(); }

  // The limits of the connections accepted from now on: how many may be
  // open, from one address and in all (one more is closed at once, with a
  // line, and never handled), and what their sessions hold them to. The
  // lines that clients cause start afresh (once a minute per address).
  void SetLimits(const GameLimits& limits);
  // Open connections from `address` (dotted text).
  size_t ConnectionsFrom(const std::string& address) const;

  // The size past which a client's unsent packets close its connection.
  void set_queue_limit(size_t bytes) { queue_limit_.store(bytes); }
  // The threads that run the loop from the next Open on; 0 takes the
  // number of cores (at least 2).
  void set_loop_threads(size_t threads) { loop_threads_.store(threads); }

 private:
  // Under lock_: waits for the next connection when acceptance is on.
  void AcceptNextLocked();
  void Accepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void StartSession(boost::asio::ip::tcp::socket socket);
  // Under lock_: the line's end for a newcomer from `address` that is
  // refused, and where that line is counted; null when it may come in.
  std::shared_ptr<RepeatedLines> RefusalLocked(const std::string& address, const char** reason);
  // A loop thread's body, until the loop stops.
  void RunLoop();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<const SessionLimits> session_limits_;  // under lock_: the limits, given to each new session
  std::unordered_map<std::string, size_t> per_address_;  // under lock_: open connections by address
  std::shared_ptr<RepeatedLines> address_refusals_;     // under lock_
  std::shared_ptr<RepeatedLines> total_refusals_;       // under lock_
  bool accepting_ = true;       // under lock_
  bool accept_pending_ = false;  // under lock_: an accept is under way
  std::vector<std::weak_ptr<tclient>> connections_;  // under lock_

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;  // under lock_
  std::optional<boost::asio::steady_timer> retry_;          // under lock_: a failed accept's pause
  std::vector<boost::asio::ip::tcp::socket> parked_;        // under lock_: accepted while suspended
  std::vector<std::thread> loop_;
  std::atomic<uint16_t> port_{0};
  std::atomic<size_t> live_sessions_{0};
  std::atomic<size_t> queue_limit_{size_t{1} << 20};
  std::atomic<size_t> loop_threads_{0};
};

// The server's game port.
GamePort& TheGamePort();

}  // namespace veyrune
