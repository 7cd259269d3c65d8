#pragma once

// One client connection (`tclient`): the socket, the index of the player it
// is bound to, and the outgoing queue with the connection's own writer.
//
// Sending never blocks on the client. Under the connection's lock (so that
// packets from many threads stay whole and in order on the wire) Send gives
// the packet to the socket without waiting when nothing is queued before
// it, and appends what the socket cannot take now to the queue, which the
// connection's writer thread moves to the socket. A client that stops reading lets its queue grow; once the
// queue passes its limit the connection is closed, so one stalled client
// can never hold up the threads that send to it.
//
// Connections are shared: the session thread, the player record and any
// sender holding one keep it alive. A closed connection stays a valid
// object that reads as closed and drops whatever is sent to it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace veyrune {

class tclient : public std::enable_shared_from_this<tclient> {
 public:
  // A client whose unsent packets pass this many bytes is disconnected.
  static constexpr size_t kDefaultQueueLimit = size_t{1} << 20;

  tclient(boost::asio::ip::tcp::socket socket, size_t queue_limit = kDefaultQueueLimit);
  ~tclient();
  tclient(const tclient&) = delete;
  tclient& operator=(const tclient&) = delete;

  // Starts the writer; the session calls it once before the first read.
  void StartWriter();

  // The player this connection is bound to; 0 until a login succeeds.
  uint32_t PlayerIndex() const { return player_index_.load(std::memory_order_acquire); }
  void SetPlayerIndex(uint32_t index) { player_index_.store(index, std::memory_order_release); }

  // The peer's address as dotted text, taken when the connection came.
  const std::string& PeerAddress() const { return peer_address_; }

  // Queues the packet whole. False (and nothing queued) when the
  // connection is closed or the packet would pass the queue limit; the
  // latter closes the connection with a console line.
  bool Send(std::span<const uint8_t> packet);

  // Shuts the socket down in both directions: the session's read ends and
  // the session-closed handling runs on the session's thread. Whatever is
  // still queued is dropped. Idempotent.
  void Close();
  // Closes once everything queued so far has been written (a refusal must
  // reach the client before the connection goes).
  void CloseAfterSending();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  // Blocking read of up to `buffer.size()` bytes; 0 at the end of the
  // stream or on any error (the caller then ends the session).
  size_t Read(std::span<uint8_t> buffer);

  // Ends the session: closes, waits for the writer, releases the socket.
  // Called once by the session thread when its reading has ended.
  void Finish();

  // Bytes queued and not yet written (tests and statistics).
  size_t QueuedBytes() const;

 private:
  void WriterLoop();
  void ShutdownSocketLocked();

  boost::asio::ip::tcp::socket socket_;
  const std::string peer_address_;
  const size_t queue_limit_;
  std::atomic<uint32_t> player_index_{0};
  std::atomic<bool> closed_{false};

  mutable std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::vector<uint8_t> queue_;  // bytes waiting for the writer, whole packets
  bool finishing_ = false;      // under queue_lock_
  bool close_when_sent_ = false;  // under queue_lock_
  bool writing_ = false;          // under queue_lock_: the writer holds bytes taken from the queue
  bool socket_released_ = false;  // under queue_lock_
  std::thread writer_;
};

}  // namespace veyrune
