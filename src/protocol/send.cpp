#include "protocol/send.h"

#include "protocol/connection.h"
#include "world/world.h"

namespace veyrune::protocol {

bool SendToPlayer(uint32_t player, std::span<const uint8_t> packet) {
  std::shared_ptr<tclient> connection = TheWorld().data.PlayerAt(player)->Connection();
  return connection && connection->Send(packet);
}

bool SendToPlayerSoon(uint32_t player, std::span<const uint8_t> packet) {
  std::shared_ptr<tclient> connection = TheWorld().data.PlayerAt(player)->Connection();
  return connection && connection->SendSoon(packet);
}

}  // namespace veyrune::protocol
