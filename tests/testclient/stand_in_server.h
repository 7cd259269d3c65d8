#pragma once

// What the stand-ins for a game server read: a client's packets whole, and
// the address a connection came from.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "testclient.h"

namespace veyrune::bots {

// The peer's address as dotted text, "?" when it cannot be read.
inline std::string PeerAddress(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// Reads one client packet (type 1 is always 10099 bytes); false at the end.
inline bool ReadClientPacket(int fd, std::vector<uint8_t>& packet) {
  packet.assign(4, 0);
  if (!ReadExactly(fd, packet)) return false;
  size_t length = packet[1] == testclient::kLoginType ? 10099 : testclient::ReadU16(packet, 2);
  if (length < 4) return false;
  packet.resize(length);
  return ReadExactly(fd, std::span(packet).subspan(4));
}

}  // namespace veyrune::bots
