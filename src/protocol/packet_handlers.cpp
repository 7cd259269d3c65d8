#include <array>

#include "protocol/dispatch.h"
#include "protocol/framing.h"
#include "protocol/handlers.h"

namespace veyrune::protocol {

std::span<const PacketHandler> PacketHandlers() {
  // The shortest packet each handler can read: its last fixed field's end.
  static const std::array kHandlers{
      PacketHandler{0x01, kLoginPacketLength, HandleLogin},
      PacketHandler{0x04, 6, HandleWalk},
      PacketHandler{0x06, 10, HandleSpeech},
  };
  return kHandlers;
}

}  // namespace veyrune::protocol
