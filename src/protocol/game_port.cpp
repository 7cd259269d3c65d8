#include "protocol/game_port.h"

#include <algorithm>
#include <chrono>

#include "protocol/connection.h"
#include "server/cores.h"
#include "server/log.h"
#include "server/steps.h"

namespace veyrune {

namespace {
// A session stuck in a handler must not hold the shutdown for ever.
constexpr auto kSessionEndLimit = std::chrono::seconds(30);

// Handlers run in one turn of the loop before their output is written.
constexpr size_t kHandlersPerTurn = 64;

size_t LoopThreadsFor(size_t wanted) {
  if (wanted != 0) return wanted;
  // Handlers mostly wait on world locks for microseconds, but a login
  // hashes a password: two threads at least, so one login never stalls
  // every other client.
  return std::max<size_t>(2, UsableCores());
}
}  // namespace

GamePort::GamePort() { SetLimits(GameLimits{}); }

void GamePort::SetLimits(const GameLimits& limits) {
  auto session_limits = std::make_shared<const SessionLimits>(
      SessionLimits{limits, std::make_shared<RepeatedLines>(), std::make_shared<RepeatedLines>(),
                    std::make_shared<RepeatedLines>()});
  std::lock_guard guard(lock_);
  session_limits_ = std::move(session_limits);
  address_refusals_ = std::make_shared<RepeatedLines>();
  total_refusals_ = std::make_shared<RepeatedLines>();
}

size_t GamePort::ConnectionsFrom(const std::string& address) const {
  std::lock_guard guard(lock_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

GamePort::~GamePort() {
  Close();
  work_.reset();
  io_.stop();
  for (std::thread& thread : loop_) thread.join();
}

void GamePort::Open(uint16_t port) {
  using boost::asio::ip::tcp;
  std::lock_guard guard(lock_);
  if (acceptor_) return;
  tcp::acceptor acceptor(io_);
  tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
  try {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    // The port is the operator's to mend (another program has it, or it
    // needs a right the server lacks): say which port and why.
    throw StartStepError("Cannot open the game port " + std::to_string(port) + ": " + e.code().message());
  }
  port_.store(acceptor.local_endpoint().port());
  acceptor_.emplace(std::move(acceptor));
  if (loop_.empty()) {
    io_.restart();
    work_.emplace(io_.get_executor());
    for (size_t i = LoopThreadsFor(loop_threads_.load()); i > 0; --i) {
      loop_.emplace_back([this] {
        for (;;) {
          try {
            RunLoop();
            return;
          } catch (...) {
            // A handler that throws has reported what failed; the loop goes on.
          }
        }
      });
    }
  }
  AcceptNextLocked();
}

void GamePort::RunLoop() {
  // One turn: wait for something to do, then handle everything that is
  // ready by now (up to a bound, so that output never waits long behind a
  // flood of input), and only then write what the handlers sent: one write
  // per connection for the whole turn, however many packets it was sent.
  // The busier the loop, the more each write carries.
  for (;;) {
    LoopTurn turn;
    if (io_.run_one() == 0) return;
    for (size_t handled = 1; handled < kHandlersPerTurn && io_.poll_one() != 0; ++handled) {
    }
  }
}

void GamePort::SetAccepting(bool accept) {
  std::vector<boost::asio::ip::tcp::socket> parked;
  {
    std::lock_guard guard(lock_);
    accepting_ = accept;
    if (accept) {
      parked.swap(parked_);
      AcceptNextLocked();
    } else if (acceptor_ && accept_pending_) {
      // Newcomers wait in the backlog from now on.
      boost::system::error_code ignored;
      acceptor_->cancel(ignored);
    }
  }
  for (auto& socket : parked) StartSession(std::move(socket));
}

void GamePort::AcceptNextLocked() {
  if (!acceptor_ || !accepting_ || accept_pending_) return;
  accept_pending_ = true;
  acceptor_->async_accept(io_, [this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
    Accepted(error, std::move(socket));
  });
}

void GamePort::Accepted(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
  {
    std::lock_guard guard(lock_);
    accept_pending_ = false;
    if (!error && !accepting_) {
      // Came just as acceptance was suspended: it waits with the backlog.
      parked_.push_back(std::move(socket));
      return;
    }
    if (error == boost::asio::error::operation_aborted) {
      AcceptNextLocked();  // a suspension cancelled it, or the port closed
      return;
    }
    if (error) {
      // Out of descriptors, or the client gave up already: try again a
      // little later rather than spin on the failure.
      accept_pending_ = true;
      retry_.emplace(io_, std::chrono::milliseconds(50));
      retry_->async_wait([this](const boost::system::error_code&) {
        std::lock_guard retry(lock_);
        accept_pending_ = false;
        AcceptNextLocked();
      });
      return;
    }
    AcceptNextLocked();
  }
  StartSession(std::move(socket));
}

void GamePort::Close() {
  std::vector<std::weak_ptr<tclient>> connections;
  {
    std::lock_guard guard(lock_);
    if (!acceptor_) return;
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    if (retry_) retry_->cancel();
    port_.store(0);
    parked_.clear();
    connections.swap(connections_);
  }
  for (const auto& weak : connections) {
    if (auto connection = weak.lock()) connection->Close();
  }
  std::unique_lock lock(lock_);
  if (!changed_.wait_for(lock, kSessionEndLimit, [this] { return live_sessions_.load() == 0; })) {
    // The loop threads stay: a stuck session may still end on them.
    LogLine(kLogPause, "Some client sessions did not end in time; going on without them.");
    return;
  }
  // No session is left: the loop threads end, and the next Open starts
  // them again (with the number then set).
  std::vector<std::thread> loop;
  loop.swap(loop_);
  lock.unlock();
  work_.reset();
  io_.stop();
  for (std::thread& thread : loop) thread.join();
}

std::shared_ptr<RepeatedLines> GamePort::RefusalLocked(const std::string& address, const char** reason) {
  const GameLimits& limits = session_limits_->limits;
  auto it = per_address_.find(address);
  if (it != per_address_.end() && it->second >= limits.connections_per_address) {
    *reason = ") refused: too many connections from this address.";
    return address_refusals_;
  }
  if (live_sessions_.load() >= limits.connections) {
    *reason = ") refused: too many connections.";
    return total_refusals_;
  }
  return nullptr;
}

void GamePort::StartSession(boost::asio::ip::tcp::socket socket) {
  boost::system::error_code ignored;
  // Walk answers are small and must not wait for more bytes to join them.
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  auto client = std::make_shared<tclient>(std::move(socket), queue_limit_.load());
  const std::string& address = client->PeerAddress();
  std::shared_ptr<const SessionLimits> limits;
  std::shared_ptr<RepeatedLines> refusals;
  const char* reason = nullptr;
  {
    std::lock_guard guard(lock_);
    refusals = RefusalLocked(address, &reason);
    if (!refusals) {
      ++per_address_[address];
      live_sessions_.fetch_add(1);
      limits = session_limits_;
      // Forget ended connections now and then, not at every accept.
      if (connections_.size() > 2 * live_sessions_.load() + 64) {
        std::erase_if(connections_, [](const std::weak_ptr<tclient>& weak) { return weak.expired(); });
      }
      connections_.push_back(client);
    }
  }
  if (refusals) {
    // Closed before anything is read: a refused client costs no session,
    // and its line goes out once a minute however often it tries.
    client->Finish();
    refusals->Log(address, "Client (Address: " + address + reason, 0);
    return;
  }
  LogLine(0, "Client (Address: " + address + ") connected.");
  // The session calls this once, however it ends: the connection's place
  // in the counts is given back exactly once.
  auto ended = [this, address] {
    std::lock_guard guard(lock_);
    auto it = per_address_.find(address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
    live_sessions_.fetch_sub(1);
    changed_.notify_all();
  };
  std::make_shared<tclientthread>(client, std::move(ended), std::move(limits))->Start();
}

GamePort& TheGamePort() {
  static GamePort port;
  return port;
}

}  // namespace veyrune
