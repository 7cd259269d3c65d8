#pragma once

// One client connection (`tclient`): the socket, the index of the player it
// is bound to, and its output.
//
// Sending never blocks on the client. Send appends the packet to the
// connection's output under its lock (so that packets from many threads stay
// whole and in order on the wire) and the output is written later, with one
// call for everything gathered: on a thread of the event loop at the end of
// its turn (see LoopTurn), from any other thread by a flush posted to the
// loop. What the socket cannot take at once waits for it to drain while the
// loop serves the others. A client that stops reading lets its output grow;
// once it passes its limit the connection is closed, so one stalled client
// can never hold up the threads that send to it.
//
// Connections are shared: the session, the player record and any sender
// holding one keep it alive. A closed connection stays a valid object that
// reads as closed and drops whatever is sent to it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/client_cause.h"

namespace veyrune {

class tclient : public std::enable_shared_from_this<tclient> {
 public:
  // A client whose unsent packets pass this many bytes is disconnected.
  static constexpr size_t kDefaultQueueLimit = size_t{1} << 20;

  // The socket's executor runs the connection's writes and reads; a socket
  // that is not open gives a connection that is closed from the start.
  tclient(boost::asio::ip::tcp::socket socket, size_t queue_limit = kDefaultQueueLimit);
  ~tclient();
  tclient(const tclient&) = delete;
  tclient& operator=(const tclient&) = delete;

  // The player this connection is bound to; 0 until a login succeeds.
  uint32_t PlayerIndex() const { return player_index_.load(std::memory_order_acquire); }
  void SetPlayerIndex(uint32_t index) { player_index_.store(index, std::memory_order_release); }

  // The peer's address as dotted text, taken when the connection came.
  const std::string& PeerAddress() const { return peer_address_; }

  // This client as the cause of what its packets do: the lines it can
  // cause at will go out once a minute per address and kind. Until the
  // session gives it the game port's count (SetCausedLines, before its
  // first read), every such line is logged.
  const ClientCause& cause() const { return cause_; }
  void SetCausedLines(std::shared_ptr<RepeatedLines> lines) { cause_.lines = std::move(lines); }

  // Queues the packet whole. False (and nothing queued) when the
  // connection is closed or the packet would pass the queue limit; the
  // latter closes the connection with a console line.
  bool Send(std::span<const uint8_t> packet);
  // Queues the packet as Send does, but writes it only with the
  // connection's next write, or kSoon from now when none comes first: for
  // a packet every player is sent at once (a login announces its name to
  // everyone online), where one write per connection per packet costs far
  // more than the packet. A storm of a thousand logins is a million writes
  // otherwise, and the walking players' answers wait behind them. Packets
  // still go out in the order they were sent.
  bool SendSoon(std::span<const uint8_t> packet);
  static constexpr std::chrono::milliseconds kSoon{50};

  // Shuts the socket down in both directions: the session's read ends and
  // the session-closed handling runs. Whatever is still queued is dropped.
  // Idempotent.
  void Close();
  // Closes once everything queued so far has been written (a refusal must
  // reach the client before the connection goes).
  void CloseAfterSending();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }
  // Closed, or to be closed once its output is written (a refused login).
  bool Closing() const;

  // The loop this connection is served on: work that must finish there
  // (the end of a login checked on the hashing pool) is posted to it.
  const boost::asio::any_io_executor& executor() const { return executor_; }

  // A handler whose work ends later, on the loop, holds the connection's
  // session: the session handles none of the connection's later packets
  // while a hold lives, and goes on where it stopped once the last hold is
  // dropped (from any thread; the session resumes on the loop). Null when
  // no session reads this connection.
  using SessionHold = std::shared_ptr<void>;
  SessionHold HoldSession() const { return hold_taker_ ? hold_taker_() : nullptr; }
  // The session's, once, before its first read.
  void SetHoldTaker(std::function<SessionHold()> taker) { hold_taker_ = std::move(taker); }

  // Reads what has come into `buffer` on the loop, then calls `done` there
  // with the count, or with an error at the end of the stream, on a
  // failure or once the connection is closed. One read at a time.
  void ReadSome(std::span<uint8_t> buffer, std::function<void(const boost::system::error_code&, size_t)> done);

  // Ends the connection: closes it and releases the socket. Called once by
  // the session when its reading has ended.
  void Finish();

  // Bytes queued and not yet written (tests and statistics).
  size_t QueuedBytes() const;

  // Writes what is queued, as far as the socket takes it now (the loop's
  // end of turn and posted flushes call it).
  void Flush();

 private:
  // Hands the output to the socket; waits for room on the loop when the
  // socket takes only part of it. Under lock_.
  void FlushLocked();
  void WriteWhenWritable();
  // Marks the connection closed, drops its output and shuts the socket
  // down. Under lock_.
  void CloseLocked();
  void ShutdownSocketLocked();
  void ScheduleFlush();
  bool Queue(std::span<const uint8_t> packet, bool soon);
  // Under lock_: the write of what SendSoon queued, kSoon from now.
  void ArmSoonLocked();

  boost::asio::ip::tcp::socket socket_;
  const boost::asio::any_io_executor executor_;
  const std::string peer_address_;
  ClientCause cause_;  // set before the first read, then only read
  const size_t queue_limit_;
  std::atomic<uint32_t> player_index_{0};
  std::atomic<bool> closed_{false};
  std::function<SessionHold()> hold_taker_;  // set before the first read, then only read

  mutable std::mutex lock_;          // the output, its flags and every use of socket_
  std::vector<uint8_t> output_;      // whole packets; the first `written_` bytes are gone
  size_t written_ = 0;
  std::vector<uint8_t> in_flight_;   // handed to a write that waits for room
  bool flush_scheduled_ = false;     // a flush will come (end of turn or posted)
  bool soon_armed_ = false;          // soon_timer_ will write what waits
  boost::asio::steady_timer soon_timer_;  // used under lock_ only
  bool waiting_for_room_ = false;    // a write of in_flight_ is under way
  bool close_when_sent_ = false;
  bool socket_released_ = false;
};

// One turn of the event loop on this thread: while it lives, connections
// sent to from this thread are remembered, and when it ends each is
// written once with everything sent to it during the turn. Turns do not
// nest: an inner one leaves the flushing to the outer.
class LoopTurn {
 public:
  LoopTurn();
  ~LoopTurn();
  LoopTurn(const LoopTurn&) = delete;
  LoopTurn& operator=(const LoopTurn&) = delete;

  // The turn under way on this thread, if any.
  static LoopTurn* Current();
  void Remember(std::shared_ptr<tclient> connection) { sent_to_.push_back(std::move(connection)); }

 private:
  LoopTurn* outer_;
  std::vector<std::shared_ptr<tclient>> sent_to_;
};

}  // namespace veyrune
