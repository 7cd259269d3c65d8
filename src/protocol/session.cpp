#include <string>

#include "protocol/connection.h"
#include "protocol/dispatch.h"
#include "protocol/framing.h"
#include "protocol/game_port.h"
#include "rules/lookup.h"
#include "script/script_host.h"
#include "server/log.h"
#include "world/world.h"

namespace veyrune {

void tclientthread::Run() {
  started_.store(1, std::memory_order_release);
  socket_->StartWriter();
  protocol::PacketReader reader([this](std::span<uint8_t> buffer) { return socket_->Read(buffer); });
  std::vector<uint8_t> packet;
  while (reader.Next(packet) == protocol::PacketReader::Status::kPacket) {
    protocol::Dispatch(*socket_, packet);
  }
  socket_->Finish();
  LogLine(0, "Client (Address: " + socket_->PeerAddress() + ") disconnected.");
  SessionClosed(*socket_);
}

void SessionClosed(tclient& client) {
  uint32_t index = client.PlayerIndex();
  if (index == 0 || !rules::IsServerActive()) return;
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(index);
  if (player->ID() == 0) return;
  if (player->Dragging() != 0) {
    std::shared_ptr<titem> item = TheWorld().data.ItemAt(player->DraggedItem());
    item->SetBeingDragged(0);
    item->SetDraggedBy(0);
    player->SetDragging(0);
    player->SetDraggedItem(0);
    player->SetDraggedAmount(0);
  }
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "onlogout", {std::to_string(index)});
}

}  // namespace veyrune
