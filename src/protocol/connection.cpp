#include "protocol/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "server/log.h"

namespace veyrune {

namespace {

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

}  // namespace

tclient::tclient(boost::asio::ip::tcp::socket socket, size_t queue_limit)
    : socket_(std::move(socket)), peer_address_(PeerAddressOf(socket_)), queue_limit_(queue_limit) {}

tclient::~tclient() {
  // A session always finishes its connection; this covers one that never
  // had a session (a test's, or one refused at accept).
  Finish();
}

void tclient::StartWriter() {
  std::lock_guard guard(queue_lock_);
  if (writer_.joinable() || finishing_) return;
  writer_ = std::thread([this] { WriterLoop(); });
}

bool tclient::Send(std::span<const uint8_t> packet) {
  {
    std::lock_guard guard(queue_lock_);
    if (closed_.load(std::memory_order_relaxed) || close_when_sent_) return false;
    // Nothing is waiting and the writer is idle: hand the packet to the
    // socket at once, without blocking. Most packets go out this way, with
    // no thread to wake; only what the socket cannot take now is queued.
    if (queue_.empty() && !writing_ && writer_.joinable() && !socket_released_) {
      ssize_t sent = ::send(socket_.native_handle(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(packet.size())) return true;
      if (sent > 0) {
        packet = packet.subspan(static_cast<size_t>(sent));
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The client is gone: the connection closes, silently.
        closed_.store(true, std::memory_order_release);
        ShutdownSocketLocked();
        queue_changed_.notify_all();
        return false;
      }
    }
    if (queue_.size() + packet.size() <= queue_limit_) {
      queue_.insert(queue_.end(), packet.begin(), packet.end());
      queue_changed_.notify_one();
      return true;
    }
    closed_.store(true, std::memory_order_release);
    queue_.clear();
    ShutdownSocketLocked();
    queue_changed_.notify_all();
  }
  LogLine(0, "Client (Address: " + peer_address_ + ") is not reading its packets; closing the connection.");
  return false;
}

void tclient::ShutdownSocketLocked() {
  if (socket_released_) return;
  // Wakes a read or write blocked on the socket; the descriptor itself is
  // released only by Finish, so it cannot be reused under another thread.
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

void tclient::Close() {
  std::lock_guard guard(queue_lock_);
  closed_.store(true, std::memory_order_release);
  queue_.clear();
  ShutdownSocketLocked();
  queue_changed_.notify_all();
}

void tclient::CloseAfterSending() {
  std::lock_guard guard(queue_lock_);
  if (closed_.load(std::memory_order_relaxed)) return;
  close_when_sent_ = true;
  if (!writer_.joinable() || queue_.empty()) {
    closed_.store(true, std::memory_order_release);
    ShutdownSocketLocked();
  }
  queue_changed_.notify_all();
}

size_t tclient::Read(std::span<uint8_t> buffer) {
  if (buffer.empty() || Closed()) return 0;
  boost::system::error_code error;
  size_t count = socket_.read_some(boost::asio::buffer(buffer.data(), buffer.size()), error);
  return error ? 0 : count;
}

void tclient::Finish() {
  {
    std::lock_guard guard(queue_lock_);
    closed_.store(true, std::memory_order_release);
    finishing_ = true;
    queue_.clear();
    ShutdownSocketLocked();
    queue_changed_.notify_all();
  }
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
  std::lock_guard guard(queue_lock_);
  if (!socket_released_) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    socket_released_ = true;
  }
}

size_t tclient::QueuedBytes() const {
  std::lock_guard guard(queue_lock_);
  return queue_.size();
}

void tclient::WriterLoop() {
  std::vector<uint8_t> sending;
  std::unique_lock lock(queue_lock_);
  for (;;) {
    queue_changed_.wait(lock, [this] { return !queue_.empty() || closed_.load(std::memory_order_relaxed); });
    if (closed_.load(std::memory_order_relaxed)) return;
    sending.clear();
    sending.swap(queue_);
    writing_ = true;
    lock.unlock();
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(sending), error);
    lock.lock();
    writing_ = false;
    if (error) {
      // The client is gone: drop what is left and wake the session.
      closed_.store(true, std::memory_order_release);
      queue_.clear();
      ShutdownSocketLocked();
      return;
    }
    if (close_when_sent_ && queue_.empty()) {
      closed_.store(true, std::memory_order_release);
      ShutdownSocketLocked();
      return;
    }
    // Keep the larger buffer for the next round instead of reallocating.
    sending.clear();
    if (queue_.empty() && queue_.capacity() < sending.capacity()) queue_.swap(sending);
  }
}

}  // namespace veyrune
