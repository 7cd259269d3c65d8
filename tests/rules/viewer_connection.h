#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "protocol/connection.h"
#include "support/io_thread.h"
#include "protocol/send.h"
#include "world/world.h"

namespace veyrune::rules::testing {

// A player's client over loopback TCP: the player record gets the server
// side of the connection, the test reads what reaches the client.
//
// Whether an operation sent nothing is read without waiting on a clock: a
// marker packet sent after the operation must be the next thing to arrive,
// since one connection delivers its packets in order.
class ViewerConnection {
 public:
  static constexpr std::array<uint8_t, 4> kMarker{0xFE, 0xEE, 0x00, 0x04};

  explicit ViewerConnection(uint32_t player) : player_(player) {
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(loop_.io(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    peer_.connect(acceptor.local_endpoint());
    tcp::socket accepted(loop_.io());
    acceptor.accept(accepted);
    server_ = std::make_shared<tclient>(std::move(accepted));
    TheWorld().data.PlayerAt(player)->SetConnection(server_);
  }
  ~ViewerConnection() {
    TheWorld().data.PlayerAt(player_)->SetConnection(nullptr);
    server_->Finish();
  }
  ViewerConnection(const ViewerConnection&) = delete;
  ViewerConnection& operator=(const ViewerConnection&) = delete;

  // The next packet: header first, then the rest of its length.
  std::vector<uint8_t> NextPacket() {
    std::vector<uint8_t> packet(4);
    boost::asio::read(peer_, boost::asio::buffer(packet));
    const size_t length = (size_t{packet[2]} << 8) | packet[3];
    if (length > 4) {
      packet.resize(length);
      boost::asio::read(peer_, boost::asio::buffer(packet.data() + 4, length - 4));
    }
    return packet;
  }

  // The next `count` bytes as they arrive, for a packet whose length field
  // does not say how long it is.
  std::vector<uint8_t> NextBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    boost::asio::read(peer_, boost::asio::buffer(bytes));
    return bytes;
  }

  // Bytes from the client, in one write.
  void Write(std::span<const uint8_t> bytes) {
    boost::asio::write(peer_, boost::asio::buffer(bytes.data(), bytes.size()));
  }

  // The server's side, for a session to serve.
  const std::shared_ptr<tclient>& server() const { return server_; }

  // The packets sent since the last read, up to a marker sent now.
  std::vector<std::vector<uint8_t>> PacketsSoFar() {
    protocol::SendToPlayer(player_, kMarker);
    std::vector<std::vector<uint8_t>> packets;
    for (std::vector<uint8_t> packet = NextPacket(); packet != MarkerBytes(); packet = NextPacket()) {
      packets.push_back(std::move(packet));
    }
    return packets;
  }

 private:
  static std::vector<uint8_t> MarkerBytes() { return {kMarker.begin(), kMarker.end()}; }

  const uint32_t player_;
  veyrune::testing::IoThread loop_;
  boost::asio::ip::tcp::socket peer_{loop_.io()};
  std::shared_ptr<tclient> server_;
};

}  // namespace veyrune::rules::testing
