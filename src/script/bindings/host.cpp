// The host functions that belong to no world operation of their own: raw
// packets, the criminal flag and the client's address.

#include <string>
#include <vector>

#include "protocol/connection.h"
#include "protocol/send.h"
#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "server/state.h"
#include "world/world.h"

namespace veyrune::script::bindings {

namespace {

void SetCriminalFlag(uint32_t type, uint32_t index, uint8_t value) {
  if (!IsServerActive()) return;
  if (type == OTPLAYER) TheWorld().data.PlayerAt(index)->SetCriminal(value);
  if (type == OTNPC) TheWorld().data.NpcAt(index)->SetCriminal(value);
}

// Nobody is told: the flag is for the scripts.
void PrimitiveSetCriminal(uint32_t type, uint32_t index) { SetCriminalFlag(type, index, 1); }
void PrimitiveSetInnocent(uint32_t type, uint32_t index) { SetCriminalFlag(type, index, 0); }

std::string PrimitiveGetIP(uint32_t player) {
  if (!IsServerActive()) return {};
  std::shared_ptr<tclient> connection = TheWorld().data.PlayerAt(player)->Connection();
  if (!connection || connection->PeerAddress().empty()) return "0.0.0.0";
  return connection->PeerAddress();
}

// The script builds the whole packet, header included: its bytes go out as
// they are, in one write, through the connection's own send path.
void SendScriptPacket(const pascal::ValueRef& packet, uint32_t player) {
  const size_t length = packet.Length();
  if (length == 0) return;
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(packet.Element(i).AsInt());
  protocol::SendToPlayer(player, bytes);
}

}  // namespace

void BindHost(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveSetCriminal>("PrimitiveSetCriminal"),
      Plain<&PrimitiveSetInnocent>("PrimitiveSetInnocent"),
      Plain<&PrimitiveGetIP>("PrimitiveGetIP"),
      {"PrimitiveSendPacket",
       [](pascal::NativeCall& call) { SendScriptPacket(call.Arg(0), static_cast<uint32_t>(call.Int(1))); },
       {}},

      Forward<&PrimitiveSetCriminal>("SetCriminal"),
      Forward<&PrimitiveSetInnocent>("SetInnocent"),
      Forward<&PrimitiveGetIP>("GetIP", {.tests = {{"Player", OTPLAYER}}, .fallback = Fallback::Text("0.0.0.0")}),
      {"SendPacket",
       [](pascal::NativeCall& call) {
         const TObjectReference player = ReadValue<TObjectReference>(call.Arg(1));
         if (player.objtype == OTPLAYER) SendScriptPacket(call.Arg(0), player.pobjref);
       },
       {}},
  });
}

}  // namespace veyrune::script::bindings
