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
      PacketHandler{0x0B, 8, HandleAttack},
      PacketHandler{0x0C, 8, HandleDoubleClick},
      PacketHandler{0x0E, 10, HandlePickUp},
      PacketHandler{0x0F, 17, HandleDrop},
      PacketHandler{0x11, 8, HandleSingleClick},
      // The kind byte and the closing NUL, around a text that may be empty.
      PacketHandler{0x17, 6, HandleCommandText},
      PacketHandler{0x18, 13, HandleEquip},
      PacketHandler{0x64, 9, HandleObjectQuery},
      PacketHandler{0x6E, 12, HandleAdClick},
      // The subject field, the unused byte and the NUL closing the text.
      PacketHandler{0xB6, 85, HandleBoardPost},
  };
  return kHandlers;
}

}  // namespace veyrune::protocol
