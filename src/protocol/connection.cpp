#include "protocol/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "server/log.h"

namespace veyrune {

namespace {

// What a connection keeps of its output buffer once everything is written:
// enough for a turn of play, not the burst of a login's view.
constexpr size_t kKeptOutputCapacity = 4096;

std::string PeerAddressOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  if (error) return "0.0.0.0";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

void ReleaseIfLarge(std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptOutputCapacity) std::vector<uint8_t>().swap(buffer);
}

// The turn of the event loop this thread is in. Only the loop's own
// handlers open turns; everywhere else it is null and sends post a flush.
thread_local LoopTurn* current_turn = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// LoopTurn

LoopTurn::LoopTurn() : outer_(current_turn) {
  if (outer_ == nullptr) current_turn = this;
}

LoopTurn::~LoopTurn() {
  if (outer_ != nullptr) return;
  current_turn = nullptr;
  for (const auto& connection : sent_to_) connection->Flush();
}

LoopTurn* LoopTurn::Current() { return current_turn; }

// ---------------------------------------------------------------------------
// tclient

tclient::tclient(boost::asio::ip::tcp::socket socket, size_t queue_limit)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      peer_address_(PeerAddressOf(socket_)),
      cause_{peer_address_, nullptr},
      queue_limit_(queue_limit),
      soon_timer_(executor_) {
  if (!socket_.is_open()) {
    closed_.store(true, std::memory_order_release);
    socket_released_ = true;
  }
}

tclient::~tclient() {
  // A session always finishes its connection; this covers one that never
  // had a session (a test's, or one refused at accept).
  Finish();
}

bool tclient::Send(std::span<const uint8_t> packet) { return Queue(packet, false); }

bool tclient::SendSoon(std::span<const uint8_t> packet) { return Queue(packet, true); }

bool tclient::Queue(std::span<const uint8_t> packet, bool soon) {
  bool over_limit = false;
  {
    std::lock_guard guard(lock_);
    if (closed_.load(std::memory_order_relaxed) || close_when_sent_) return false;
    const size_t pending = output_.size() - written_ + in_flight_.size();
    if (pending + packet.size() > queue_limit_) {
      over_limit = true;
      CloseLocked();
    } else {
      output_.insert(output_.end(), packet.begin(), packet.end());
      if (flush_scheduled_ || waiting_for_room_) return true;
      if (soon) {
        if (!soon_armed_) ArmSoonLocked();
        return true;
      }
      flush_scheduled_ = true;
    }
  }
  if (over_limit) {
    // Once per connection, but a client may log in, stop reading and
    // come again as often as it likes.
    cause_.Log("not reading", "Client (Address: " + peer_address_ + ") is not reading its packets; closing the connection.", 0);
    return false;
  }
  ScheduleFlush();
  return true;
}

void tclient::ArmSoonLocked() {
  soon_armed_ = true;
  soon_timer_.expires_after(kSoon);
  soon_timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
    std::lock_guard guard(self->lock_);
    self->soon_armed_ = false;
    // A flush on its way, or a write waiting for room, takes it along.
    if (!self->flush_scheduled_ && !self->waiting_for_room_) self->FlushLocked();
  });
}

void tclient::ScheduleFlush() {
  if (LoopTurn* turn = LoopTurn::Current()) {
    turn->Remember(shared_from_this());
    return;
  }
  boost::asio::post(executor_, [self = shared_from_this()] { self->Flush(); });
}

void tclient::Flush() {
  std::lock_guard guard(lock_);
  flush_scheduled_ = false;
  if (!waiting_for_room_) FlushLocked();
}

void tclient::FlushLocked() {
  if (closed_.load(std::memory_order_relaxed) || socket_released_) return;
  while (written_ < output_.size()) {
    ssize_t sent = ::send(socket_.native_handle(), output_.data() + written_, output_.size() - written_,
                          MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      written_ += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client's window is full: the rest goes out when it drains,
      // while the loop serves the others.
      in_flight_.assign(output_.begin() + static_cast<std::ptrdiff_t>(written_), output_.end());
      ReleaseIfLarge(output_);
      written_ = 0;
      WriteWhenWritable();
      return;
    }
    // The client is gone: the connection closes, silently.
    CloseLocked();
    return;
  }
  ReleaseIfLarge(output_);
  written_ = 0;
  if (close_when_sent_) CloseLocked();
}

void tclient::WriteWhenWritable() {
  waiting_for_room_ = true;
  boost::asio::async_write(socket_, boost::asio::buffer(in_flight_),
                           [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                             std::lock_guard guard(self->lock_);
                             self->waiting_for_room_ = false;
                             ReleaseIfLarge(self->in_flight_);
                             if (error) {
                               self->CloseLocked();
                               return;
                             }
                             self->FlushLocked();
                           });
}

void tclient::CloseLocked() {
  closed_.store(true, std::memory_order_release);
  ReleaseIfLarge(output_);
  written_ = 0;
  ShutdownSocketLocked();
}

void tclient::ShutdownSocketLocked() {
  if (socket_released_) return;
  // Ends a read under way; the descriptor itself is released only by
  // Finish, so it cannot be reused under another thread.
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

void tclient::Close() {
  std::lock_guard guard(lock_);
  CloseLocked();
}

bool tclient::Closing() const {
  std::lock_guard guard(lock_);
  return closed_.load(std::memory_order_relaxed) || close_when_sent_;
}

void tclient::CloseAfterSending() {
  bool flush_now = false;
  {
    std::lock_guard guard(lock_);
    if (closed_.load(std::memory_order_relaxed)) return;
    close_when_sent_ = true;
    if (written_ == output_.size() && !waiting_for_room_) {
      CloseLocked();
    } else if (!flush_scheduled_ && !waiting_for_room_) {
      flush_scheduled_ = true;
      flush_now = true;
    }
  }
  if (flush_now) ScheduleFlush();
}

void tclient::ReadSome(std::span<uint8_t> buffer,
                       std::function<void(const boost::system::error_code&, size_t)> done) {
  std::lock_guard guard(lock_);
  if (socket_released_ || closed_.load(std::memory_order_relaxed)) {
    boost::asio::post(executor_, [done = std::move(done)] { done(boost::asio::error::eof, 0); });
    return;
  }
  socket_.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()), std::move(done));
}

void tclient::Finish() {
  std::lock_guard guard(lock_);
  CloseLocked();
  soon_timer_.cancel();
  if (!socket_released_) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    socket_released_ = true;
  }
}

size_t tclient::QueuedBytes() const {
  std::lock_guard guard(lock_);
  return output_.size() - written_ + in_flight_.size();
}

}  // namespace veyrune
