#pragma once

// Handing each whole packet of a connection to its handler.

#include <cstddef>
#include <cstdint>
#include <span>

namespace veyrune {
class tclient;
}

namespace veyrune::protocol {

// A handler reads its packet's fixed fields without checking the length:
// the dispatch never gives it a packet shorter than `min_length`.
using PacketHandlerFunction = void (*)(tclient& client, std::span<const uint8_t> packet);

struct PacketHandler {
  uint8_t type = 0;
  size_t min_length = 0;
  PacketHandlerFunction handle = nullptr;
};

// Every handled type (packet_handlers.cpp).
std::span<const PacketHandler> PacketHandlers();

// One whole packet of the connection: ignored when its marker or type is 0,
// of a type without a handler, shorter than its handler reads, other than a
// login before the connection has a player, or a login after; otherwise
// handled to its end. An error inside a handler is reported on the console
// and the connection goes on with its next packet.
void Dispatch(tclient& client, std::span<const uint8_t> packet);

}  // namespace veyrune::protocol
