#pragma once

// A game client for tests: one TCP connection, blocking sends, and one reader
// thread that cuts the server's stream into packets and keeps them in arrival
// order until a test takes them.
//
//   TestClient client;
//   ASSERT_TRUE(client.Connect("127.0.0.1", port));
//   auto login = client.CreateCharacter(NewCharacterForm("Ann", "secret"));
//   ASSERT_TRUE(login.ok());
//   client.Send(BuildWalk(2, 1));
//   auto answer = client.WaitForType(kWalkAcceptType);
//
// Waiting never blocks past its timeout, and stops early once the connection
// has ended and nothing more can arrive.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_packets.h"
#include "packet_stream.h"
#include "server_packets.h"

namespace veyrune::testclient {

using Duration = std::chrono::milliseconds;
inline constexpr Duration kDefaultWait{5000};

// A character form with ordinary stats, for tests that need any character.
LoginForm NewCharacterForm(std::string name, std::string password);

// The answer to a login or creation: the login-confirm packet, or the code of
// the login-refused packet, or neither when nothing came in time.
struct LoginResult {
  std::optional<LoginConfirm> confirm;
  std::optional<uint8_t> refused_code;

  bool ok() const { return confirm.has_value(); }
};

class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects within `timeout`. False when it cannot, with the reason in
  // `error()`. A client connects once.
  bool Connect(const std::string& host, uint16_t port, Duration timeout = kDefaultWait);
  // The local address the next Connect comes from: another loopback
  // address (127.0.0.2) stands for a second client machine.
  void set_source_address(std::string address) { source_address_ = std::move(address); }

  // Connected, and the stream has not ended from either side.
  bool connected() const;

  // Ends the connection in both directions and stops the reader. Packets
  // already received stay available.
  void Close();
  // Stops sending (the server reads the end of the stream) but keeps reading.
  void HalfClose();

  // Writes the bytes in one piece. False when not connected or the write failed.
  bool SendBytes(std::span<const uint8_t> bytes);
  bool Send(const std::vector<uint8_t>& packet) { return SendBytes(packet); }

  // The first received packet not yet taken that matches; it is taken. Nothing
  // when none arrives within `timeout` or the stream ends first. `match` runs
  // with the client's queue locked, so it must not call the client.
  std::optional<Packet> WaitFor(const std::function<bool(const Packet&)>& match, Duration timeout = kDefaultWait);
  std::optional<Packet> WaitForType(uint8_t type, Duration timeout = kDefaultWait);

  // True when no packet of `type` is waiting or arrives within `within`. A
  // packet that does arrive is left in place for the test to look at.
  bool NoneOfTypeWithin(uint8_t type, Duration within);

  // Every packet received and not yet taken, in arrival order.
  std::vector<Packet> TakeAll();

  // True once the server has ended the connection (closed or reset it), waiting
  // up to `timeout` for that. False after our own Close or a garbled stream.
  bool WaitClosed(Duration timeout = kDefaultWait);

  // Why the stream was given up: the server sent bytes that cannot be packets.
  // Empty while the stream is sound.
  std::string stream_error() const;
  // Why Connect failed.
  const std::string& error() const { return error_; }

  // Sends a login (type 1 with the ID and password) and waits for the
  // login-confirm or the login-refused packet. Every other packet of the
  // login stays queued.
  LoginResult Login(uint32_t player_id, std::string_view password, Duration timeout = kDefaultWait);
  // The same for a new character: the form is sent with player ID 0.
  LoginResult CreateCharacter(const LoginForm& form, Duration timeout = kDefaultWait);

 private:
  enum class End { kOpen, kByServer, kByUs, kGarbled };

  void ReadLoop();
  std::optional<Packet> Find(const std::function<bool(const Packet&)>& match, Duration timeout, bool take);
  LoginResult AwaitLoginAnswer(Duration timeout);

  int fd_ = -1;
  std::thread reader_;
  std::mutex send_mutex_;  // keeps each packet whole on the wire

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Packet> received_;
  End end_ = End::kOpen;
  std::string stream_error_;
  bool sending_stopped_ = false;

  std::string error_;
  std::string source_address_;
};

}  // namespace veyrune::testclient
