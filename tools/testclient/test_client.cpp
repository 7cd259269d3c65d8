#include "test_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>

namespace veyrune::testclient {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoginForm NewCharacterForm(std::string name, std::string password) {
  LoginForm form;
  form.name = std::move(name);
  form.password = std::move(password);
  form.sex = 0;
  form.strength = 50;
  form.dexterity = 40;
  form.intelligence = 30;
  return form;
}

// Close joins the reader, since destroying a std::thread that is still joinable ends the program.
TestClient::~TestClient() { Close(); }

bool TestClient::Connect(const std::string& host, uint16_t port, Duration timeout) {
  if (fd_ >= 0 || reader_.joinable()) {
    error_ = "this client has connected before";
    return false;
  }
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code result = asio::error::would_block;
  tcp::resolver resolver(io);
  boost::system::error_code resolve_error;
  auto endpoints = resolver.resolve(host, std::to_string(port), resolve_error);
  if (resolve_error) {
    error_ = "cannot resolve " + host + ": " + resolve_error.message();
    return false;
  }
  if (source_address_.empty()) {
    asio::async_connect(socket, endpoints,
                        [&](const boost::system::error_code& ec, const tcp::endpoint&) { result = ec; });
  } else {
    // Bound first, so one endpoint only: connecting to a range would reopen
    // the socket unbound.
    boost::system::error_code bind_error;
    tcp::endpoint target = *endpoints.begin();
    asio::ip::address source = asio::ip::make_address(source_address_, bind_error);
    if (!bind_error) socket.open(target.protocol(), bind_error);
    if (!bind_error) socket.bind(tcp::endpoint(source, 0), bind_error);
    if (bind_error) {
      error_ = "cannot connect from " + source_address_ + ": " + bind_error.message();
      return false;
    }
    socket.async_connect(target, [&](const boost::system::error_code& ec) { result = ec; });
  }
  io.run_for(timeout);
  if (result == asio::error::would_block) {
    boost::system::error_code ignored;
    socket.close(ignored);
    io.run();  // lets the cancelled connect finish
    error_ = "no connection to " + host + ":" + std::to_string(port) + " within " +
             std::to_string(timeout.count()) + " ms";
    return false;
  }
  if (result) {
    error_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " + result.message();
    return false;
  }
  // From here on the socket is used with plain blocking calls: one thread
  // reads while tests send from theirs, which the OS allows on one descriptor.
  boost::system::error_code release_error;
  int fd = socket.release(release_error);
  if (release_error) {
    error_ = "cannot take over the socket: " + release_error.message();
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Small packets go out at once rather than waiting for the previous ACK.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

bool TestClient::connected() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && end_ == End::kOpen;
}

void TestClient::ReadLoop() {
  PacketAssembler assembler(PacketAssembler::Direction::kFromServer);
  std::array<uint8_t, 16 * 1024> buffer;
  while (true) {
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is an orderly close and a negative value an error such as a reset. Both count as the
    // server's doing unless Close has already recorded kByUs.
    if (got <= 0) {
      std::lock_guard lock(mutex_);
      if (end_ == End::kOpen) end_ = End::kByServer;
      changed_.notify_all();
      return;
    }
    bool sound = assembler.Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
    // Packets handed out by the assembler are queued before a garbled end is recorded, and under
    // the same lock, so a waiter that sees the end also sees them.
    std::lock_guard lock(mutex_);
    while (auto packet = assembler.Next()) received_.push_back(std::move(*packet));
    if (!sound && end_ == End::kOpen) {
      end_ = End::kGarbled;
      stream_error_ = assembler.error();
    }
    changed_.notify_all();
    if (end_ != End::kOpen) return;
  }
}

void TestClient::Close() {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the shutdown, or the reader it wakes would put the end down to the server.
    if (end_ == End::kOpen) end_ = End::kByUs;
    changed_.notify_all();
  }
  std::lock_guard send_lock(send_mutex_);
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);  // wakes the reader out of recv
  // mutex_ must not be held here, because the reader needs it to finish. The descriptor is closed
  // after the join, so its number cannot be reused while recv still has it.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

void TestClient::HalfClose() {
  std::lock_guard send_lock(send_mutex_);
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  std::lock_guard lock(mutex_);
  // end_ stays open, so waiting for packets goes on working while SendBytes refuses.
  sending_stopped_ = true;
}

bool TestClient::SendBytes(std::span<const uint8_t> bytes) {
  std::lock_guard send_lock(send_mutex_);
  if (fd_ < 0) return false;
  {
    std::lock_guard lock(mutex_);
    if (sending_stopped_ || end_ == End::kByUs) return false;
  }
  size_t sent = 0;
  // send may take part of the data: if it takes 6 of 10 bytes, the next round starts at offset 6.
  // send_mutex_ is held throughout, so two packets cannot mix. An empty span succeeds without a
  // send.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a server that has gone away must fail the send, not kill the test.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Packet> TestClient::Find(const std::function<bool(const Packet&)>& match, Duration timeout,
                                       bool take) {
  // Fixed once, so wakeups for packets that do not match cannot lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  size_t checked = 0;  // the packets before this one did not match
  auto look = [&]() -> std::optional<Packet> {
    for (; checked < received_.size(); ++checked) {
      if (!match(received_[checked])) continue;
      auto found = received_.begin() + static_cast<std::ptrdiff_t>(checked);
      // Copied before the erase, which destroys the queued element.
      Packet packet = *found;
      if (take) received_.erase(found);
      return packet;
    }
    return std::nullopt;
  };
  while (true) {
    if (auto packet = look()) return packet;
    // The reader queues every packet before it records the end, so after the
    // end nothing more can come.
    if (end_ != End::kOpen) return std::nullopt;
    // A packet may be queued just as the time runs out, hence the last look.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return look();
  }
}

std::optional<Packet> TestClient::WaitFor(const std::function<bool(const Packet&)>& match, Duration timeout) {
  return Find(match, timeout, true);
}

std::optional<Packet> TestClient::WaitForType(uint8_t type, Duration timeout) {
  return Find([type](const Packet& p) { return p.type == type; }, timeout, true);
}

bool TestClient::NoneOfTypeWithin(uint8_t type, Duration within) {
  // Gives false as soon as such a packet turns up, and true early if the stream ends without one.
  return !Find([type](const Packet& p) { return p.type == type; }, within, false).has_value();
}

std::vector<Packet> TestClient::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<Packet> all(std::make_move_iterator(received_.begin()), std::make_move_iterator(received_.end()));
  received_.clear();
  return all;
}

bool TestClient::WaitClosed(Duration timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a stream that has already ended returns at once.
  changed_.wait_for(lock, timeout, [this] { return end_ != End::kOpen; });
  return end_ == End::kByServer;
}

std::string TestClient::stream_error() const {
  std::lock_guard lock(mutex_);
  return stream_error_;
}

LoginResult TestClient::AwaitLoginAnswer(Duration timeout) {
  LoginResult result;
  auto answer = WaitFor(
      [](const Packet& p) { return p.type == kLoginConfirmType || p.type == kLoginRefusedType; }, timeout);
  if (!answer) return result;
  // An answer of the right type that fails to decode leaves both fields empty, just like a
  // timeout.
  if (answer->type == kLoginConfirmType) {
    result.confirm = DecodeLoginConfirm(*answer);
  } else if (auto refused = DecodeLoginRefused(*answer)) {
    result.refused_code = refused->code;
  }
  return result;
}

LoginResult TestClient::Login(uint32_t player_id, std::string_view password, Duration timeout) {
  LoginForm form;
  form.player_id = player_id;
  form.password = std::string(password);
  if (!Send(BuildLogin(form))) return {};
  return AwaitLoginAnswer(timeout);
}

LoginResult TestClient::CreateCharacter(const LoginForm& form, Duration timeout) {
  LoginForm creation = form;
  // Set on a copy, so an ID in the caller's form is ignored and the form stays unchanged.
  creation.player_id = 0;
  if (!Send(BuildLogin(creation))) return {};
  return AwaitLoginAnswer(timeout);
}

}  // namespace veyrune::testclient
