#include "protocol/game_port.h"

#include <poll.h>

#include <chrono>

#include "protocol/connection.h"
#include "server/log.h"

namespace veyrune {

namespace {
// How long the listening thread sleeps in one poll, so that it sees a close
// or a suspension soon.
constexpr int kPollMs = 50;
// A session stuck in a handler must not hold the shutdown for ever.
constexpr auto kSessionEndLimit = std::chrono::seconds(30);
}  // namespace

GamePort::~GamePort() { Close(); }

void GamePort::Open(uint16_t port) {
  using boost::asio::ip::tcp;
  std::lock_guard guard(lock_);
  if (acceptor_) return;
  tcp::acceptor acceptor(io_);
  tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(boost::asio::socket_base::max_listen_connections);
  acceptor.non_blocking(true);
  port_.store(acceptor.local_endpoint().port());
  acceptor_.emplace(std::move(acceptor));
  closing_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void GamePort::SetAccepting(bool accept) {
  std::lock_guard guard(lock_);
  accepting_ = accept;
  changed_.notify_all();
}

void GamePort::Close() {
  {
    std::lock_guard guard(lock_);
    if (!acceptor_) return;
    closing_ = true;
    changed_.notify_all();
  }
  if (accept_thread_.joinable()) accept_thread_.join();

  std::vector<std::weak_ptr<tclient>> connections;
  {
    std::lock_guard guard(lock_);
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    port_.store(0);
    connections.swap(connections_);
  }
  for (const auto& weak : connections) {
    if (auto connection = weak.lock()) connection->Close();
  }
  std::unique_lock lock(lock_);
  if (!changed_.wait_for(lock, kSessionEndLimit, [this] { return live_sessions_.load() == 0; })) {
    LogLine(kLogPause, "Some client sessions did not end in time; going on without them.");
  }
  closing_ = false;
}

void GamePort::AcceptLoop() {
  int listening = acceptor_->native_handle();
  for (;;) {
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [this] { return closing_ || accepting_; });
      if (closing_) return;
    }
    pollfd ready{listening, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    boost::asio::ip::tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_->accept(socket, error);
    if (error) continue;  // the client gave up already, or nothing was there
    StartSession(std::move(socket));
  }
}

void GamePort::StartSession(boost::asio::ip::tcp::socket socket) {
  boost::system::error_code ignored;
  // Walk answers are small and must not wait for more bytes to join them.
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  auto client = std::make_shared<tclient>(std::move(socket), queue_limit_.load());
  {
    std::lock_guard guard(lock_);
    std::erase_if(connections_, [](const std::weak_ptr<tclient>& weak) { return weak.expired(); });
    connections_.push_back(client);
  }
  LogLine(0, "Client (Address: " + client->PeerAddress() + ") connected.");

  auto session = std::make_shared<tclientthread>(client);
  live_sessions_.fetch_add(1);
  std::thread([this, session] {
    session->Run();
    std::lock_guard guard(lock_);
    live_sessions_.fetch_sub(1);
    changed_.notify_all();
  }).detach();
  while (session->Started() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GamePort& TheGamePort() {
  static GamePort port;
  return port;
}

}  // namespace veyrune
