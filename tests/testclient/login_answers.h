#pragma once

// What the stand-ins for a game server answer a login with, as the server
// writes it: the confirm for a player, or a refusal with its code.

#include <cstdint>
#include <vector>

#include "testclient.h"

namespace veyrune::testclient {

// 0x36, 26 bytes: the player's ID, the rest zero.
inline std::vector<uint8_t> LoginConfirmFor(uint32_t id) {
  std::vector<uint8_t> confirm(26, 0);
  confirm[0] = 0xFE;
  confirm[1] = kLoginConfirmType;
  confirm[3] = 26;
  WriteU32(confirm, 4, id);
  return confirm;
}

// 0xB7, 5 bytes: 0 a wrong password (or already online), 1 no such player.
inline std::vector<uint8_t> LoginRefusal(uint8_t code) { return {0xFE, kLoginRefusedType, 0x00, 0x05, code}; }

}  // namespace veyrune::testclient
