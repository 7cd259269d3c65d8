#pragma once

// Connections from a loopback address the bots choose (an attack's own, or
// one of the honest crowd's many), so that the server's per-address limits
// and its log tell them apart.

#include <netinet/in.h>

#include <boost/asio/ip/tcp.hpp>

namespace veyrune::bots {

// Opens `socket` for `server` and binds it to `from` without a port: the
// kernel picks the port at connect, per server endpoint, so tens of
// thousands of connections from one address fit.
inline boost::system::error_code OpenFrom(boost::asio::ip::tcp::socket& socket,
                                          const boost::asio::ip::tcp::endpoint& server,
                                          const boost::asio::ip::address& from) {
  using BindAddressNoPort = boost::asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;
  boost::system::error_code ec;
  socket.open(server.protocol(), ec);
  if (!ec) socket.set_option(BindAddressNoPort(true), ec);
  if (!ec) socket.bind(boost::asio::ip::tcp::endpoint(from, 0), ec);
  return ec;
}

}  // namespace veyrune::bots
