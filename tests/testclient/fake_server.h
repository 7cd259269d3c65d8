#pragma once

// A stand-in for the game server: listens on a free loopback port, accepts
// one connection at a time and lets a test write exactly the bytes it wants,
// in the pieces it wants.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veyrune::testclient {

class FakeServer {
 public:
  FakeServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The next connection; a client's connect completes before this is called,
  // so a test may connect first and accept after on the same thread.
  void Accept() {
    peer_.emplace(io_);
    acceptor_.accept(*peer_);
    peer_->set_option(boost::asio::ip::tcp::no_delay(true));
  }

  void Write(std::span<const uint8_t> bytes) { boost::asio::write(*peer_, boost::asio::buffer(bytes.data(), bytes.size())); }

  std::vector<uint8_t> Read(size_t count) {
    std::vector<uint8_t> bytes(count);
    boost::asio::read(*peer_, boost::asio::buffer(bytes));
    return bytes;
  }

  // Reads until the client stops sending; returns what came before.
  std::vector<uint8_t> ReadToEnd() {
    std::vector<uint8_t> all;
    boost::system::error_code ec;
    uint8_t chunk[4096];
    while (true) {
      size_t n = peer_->read_some(boost::asio::buffer(chunk), ec);
      if (ec) return all;
      all.insert(all.end(), chunk, chunk + n);
    }
  }

  void Close() {
    boost::system::error_code ignored;
    peer_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    peer_->close(ignored);
  }

  // Closes with a reset instead of an orderly end.
  void Reset() {
    peer_->set_option(boost::asio::socket_base::linger(true, 0));
    boost::system::error_code ignored;
    peer_->close(ignored);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::asio::ip::tcp::socket> peer_;
};

}  // namespace veyrune::testclient
