#include "protocol/dispatch.h"

#include <exception>
#include <string>

#include "protocol/connection.h"
#include "protocol/framing.h"
#include "server/log.h"

namespace veyrune::protocol {

namespace {

// A packet that fails once fails as often as the client sends it: its line
// goes out once a minute per address and packet type.
void ReportFailure(const tclient& client, uint8_t type, const char* what) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string kind = "packet 0x";
  kind += kDigits[type >> 4];
  kind += kDigits[type & 15];
  kind += " failed";
  std::string line = "Client (Address: " + client.PeerAddress() + "): " + kind;
  line += what != nullptr ? std::string(": ") + what : std::string(".");
  client.cause().Log(kind, std::move(line), kLogPause);
}

const PacketHandler* FindHandler(uint8_t type) {
  for (const PacketHandler& handler : PacketHandlers()) {
    // The loop binds by reference, so this address is the table's own entry and outlives the loop.
    if (handler.type == type) return &handler;
  }
  return nullptr;
}

}  // namespace

void Dispatch(tclient& client, std::span<const uint8_t> packet) {
  if (packet.size() < 2 || packet[0] == 0 || packet[1] == 0) return;
  uint8_t type = packet[1];
  bool bound = client.PlayerIndex() != 0;
  // Equal sides are refused: true == true is a second login, false == false anything else before
  // one.
  if (bound == (type == kLoginType)) return;
  const PacketHandler* handler = FindHandler(type);
  if (handler == nullptr || packet.size() < handler->min_length) return;
  try {
    handler->handle(client, packet);
  } catch (const std::exception& error) {
    ReportFailure(client, type, error.what());
  } catch (...) {
    ReportFailure(client, type, nullptr);
  }
}

}  // namespace veyrune::protocol
