// The walk request: a turn, or a step of one tile checked against the
// terrain, the statics and whatever stands on the target tile, followed by
// the view updates of the walker and of the players around.
//
// This handler runs for every step of every client, so it keeps to what
// the step needs: the target is checked before anything of the world
// changes (a refused step touches nothing but its answer), the grid scans
// fill buffers the connection's thread keeps from step to step, and no lock
// is held while a packet goes out.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/actions.h"
#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/packets.h"
#include "protocol/send.h"
#include "protocol/view.h"
#include "protocol/walk_packets.h"
#include "rules/drag.h"
#include "rules/lookup.h"
#include "rules/terrain.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/grid.h"
#include "world/places.h"
#include "world/records.h"
#include "world/world.h"

namespace veyrune::protocol {

Packet WalkAcceptPacket(uint8_t sequence) {
  return PacketWriter(kWalkAcceptType, kWalkAcceptLength).Byte(sequence).Finish();
}

Packet WalkRefusePacket(uint8_t sequence, uint16_t x, uint16_t y, uint8_t facing, int8_t z) {
  return PacketWriter(kWalkRefuseType, kWalkRefuseLength)
      .Byte(sequence)
      .Word(x)
      .Word(y)
      .Byte(facing)
      .Byte(static_cast<uint8_t>(z))
      .Finish();
}

namespace {

using rules::kOwnViewRange;
using rules::kViewRange;

constexpr size_t kDirectionOffset = 4;
constexpr size_t kSequenceOffset = 5;
constexpr uint8_t kRunningFlag = 0x80;

using Position = rules::Location;

// Buffers the connection's thread reuses from step to step: a busy client
// walks four times a second, and each step lists three squares of cells.
struct WalkBuffers {
  std::vector<uint32_t> cell;
  std::vector<uint32_t> walked_on;  // items at the arrival height, cell order
  std::vector<uint32_t> near;
};

WalkBuffers& Buffers() {
  thread_local WalkBuffers buffers;
  return buffers;
}

// The indices a grid lists within `reach` of a place, appended to `out`.
void AppendSquare(const SpatialGrid& grid, Position at, uint32_t reach, std::vector<uint32_t>& out) {
  grid.AppendGridSquare(int64_t{at.x} - reach, int64_t{at.x} + reach, int64_t{at.y} - reach, int64_t{at.y} + reach,
                        out);
}

bool InView(Position walker, uint16_t x, uint16_t y) {
  return std::abs(walker.x - x) <= static_cast<int>(kViewRange) &&
         std::abs(walker.y - y) <= static_cast<int>(kViewRange);
}

// The players around the walker: those coming into view learn of him and
// he of them; those in view see him move; those leaving view forget him
// and he them.
void UpdatePlayers(uint32_t walker, const tplayer& self, Position at, WalkBuffers& buffers) {
  const World& world = TheWorld();
  const bool privileged = self.IsPrivileged();
  const bool hidden = self.Hidden() != 0;
  buffers.near.clear();
  AppendSquare(world.grids.players, at, kOwnViewRange, buffers.near);
  // The walker as everyone around sees him, built for the first of them
  // (and empty when he cannot be drawn at all).
  std::optional<std::optional<Packet>> walker_draw;
  for (uint32_t index : buffers.near) {
    if (index == walker) continue;
    std::shared_ptr<tplayer> other = world.data.PlayerAt(index);
    if (other->Online() == 0) continue;
    const bool walker_sees = other->Hidden() == 0 || privileged;
    const bool other_sees = !hidden || other->IsPrivileged();
    if (InView(at, other->X(), other->Y())) {
      if (walker_sees && !KnownListContains(KnownList::kPlayers, walker, index)) {
        DrawObject(OTPLAYER, walker, index);
        EquipmentToViewer(OTPLAYER, walker, index);
      }
      if (other_sees) {
        const bool known = KnownListContains(KnownList::kPlayers, index, walker);
        if (!walker_draw) walker_draw = DrawObjectFor(OTPLAYER, walker);
        if (*walker_draw) SendToPlayer(index, **walker_draw);
        if (!known) EquipmentToViewer(OTPLAYER, index, walker);
      }
    } else {
      if (walker_sees && KnownListContains(KnownList::kPlayers, walker, index)) {
        RemoveObject(OTPLAYER, walker, index);
      }
      if (other_sees && KnownListContains(KnownList::kPlayers, index, walker)) {
        RemoveObject(OTPLAYER, index, walker);
      }
    }
  }
}

// What a walker's view needs of an NPC or a ground item.
struct Sighting {
  uint32_t id = 0;
  bool concealed = false;  // hidden NPC, invisible item
  uint16_t x = 0;
  uint16_t y = 0;
};
Sighting Sight(const tnpc& npc) { return {npc.ID(), npc.Hidden() != 0, npc.X(), npc.Y()}; }
Sighting Sight(const titem& item) { return {item.ID(), item.Invisible() != 0, item.X(), item.Y()}; }

// NPCs (OTNPC) or ground items (OTITEM): what came into view is drawn for
// the walker, what left it is removed.
void UpdateObjects(uint8_t type, uint32_t walker, bool privileged, Position at, WalkBuffers& buffers) {
  const World& world = TheWorld();
  const bool npcs = type == OTNPC;
  const KnownList list = KnownListOf(type);
  buffers.near.clear();
  AppendSquare(npcs ? world.grids.npcs : world.grids.items, at, kOwnViewRange, buffers.near);
  for (uint32_t index : buffers.near) {
    const Sighting seen = npcs ? Sight(*world.data.NpcAt(index)) : Sight(*world.data.ItemAt(index));
    if (seen.id == 0 || (seen.concealed && !privileged)) continue;
    const bool in_view = InView(at, seen.x, seen.y);
    const bool known = KnownListContains(list, walker, index);
    if (!in_view && known) {
      RemoveObject(type, walker, index);
    } else if (in_view && !known) {
      DrawObject(type, walker, index);
      // A character enters the known list with its equipment, an item alone.
      if (npcs) {
        EquipmentToViewer(type, walker, index);
      } else {
        KnownListAdd(list, walker, index);
      }
    }
  }
}

// The container windows the walker has open within view are shown again
// from where the world has them now.
void RefreshOpenContainers(uint32_t walker, const std::shared_ptr<tplayer>& self, bool privileged) {
  if (self->OpenContainersCount() == 0) return;
  std::vector<uint32_t> open;
  {
    BusyGuard<tplayer> busy(self, PlayerBusy::OpenContainersBusy);
    open = self->OpenContainers();
  }
  const World& world = TheWorld();
  const uint32_t self_id = self->ID();
  for (uint32_t index : open) {
    if (rules::PrimitiveCheckObjectDistance(OTITEM, index, OTPLAYER, walker) > kViewRange) continue;
    std::shared_ptr<titem> container = world.data.ItemAt(index);
    if (container->ID() == 0 || (container->Invisible() != 0 && !privileged)) continue;
    if (container->Equipped() != 0) {
      const uint32_t holder_id = container->Equipped();
      if (holder_id == self_id) continue;
      const rules::Holder holder = rules::ItemHolder(index);
      if (rules::CharacterHidden(holder.type, holder.index) && !privileged) continue;
      RemoveObject(OTITEM, walker, index);
      EquipToViewer(walker, index, holder_id);
      AppearanceRefreshToViewer(walker, holder_id);
    } else if (container->Contained() != 0) {
      std::shared_ptr<titem> direct = world.data.ItemAt(rules::PrimitiveGetObject(OTITEM, container->Contained()));
      std::shared_ptr<titem> main = world.data.ItemAt(rules::PrimitiveGetMainContainer(index));
      if (!privileged && (direct->Invisible() != 0 || main->Invisible() != 0)) continue;
      // A main container on the ground counts as held by a hidden holder.
      const rules::Holder holder = rules::ItemHolder(index);
      if (holder.type != OTNONE && holder.id == self_id) continue;
      if (rules::CharacterHidden(holder.type, holder.index) && !privileged) continue;
      RemoveObject(OTITEM, walker, index);
      ContainerItemToViewer(walker, container->ID());
    } else {
      RemoveObject(OTITEM, walker, index);
      DrawObject(OTITEM, walker, index);
      KnownListAdd(KnownList::kItems, walker, index);
    }
  }
}

// A held item the walker has left more than a reach behind drops from the
// cursor; it stays where the world has it.
void DropHoldOutOfReach(uint32_t walker, tplayer& self) {
  if (self.Dragging() == 0) return;
  const uint32_t held = self.DraggedItem();
  if (rules::PrimitiveCheckObjectDistance(OTPLAYER, walker, OTITEM, held) <= kHandlingReach) return;
  if (TheWorld().data.ItemAt(held)->DraggedBy() == walker) {
    rules::CancelDrag(held);
    return;
  }
  // The item no longer records this hold (it is gone, or a world operation
  // has taken it over and keeps its busy mark): only the walker is freed.
  self.SetDragging(0);
  self.SetDraggedItem(0);
  self.SetDraggedAmount(0);
  SendToPlayer(walker, kDragRefusedPacket);
}

void Refuse(uint32_t walker, uint8_t sequence, Position at, uint8_t facing) {
  SendToPlayer(walker, WalkRefusePacket(sequence, at.x, at.y, facing, at.z));
}

}  // namespace

void HandleWalk(tclient& client, std::span<const uint8_t> packet) {
  if (!rules::IsServerActive()) return;
  const uint32_t walker = client.PlayerIndex();
  std::shared_ptr<tplayer> self = TheWorld().data.PlayerAt(walker);
  if (self->ID() == 0) return;

  const uint8_t sequence = packet[kSequenceOffset];
  uint8_t direction = packet[kDirectionOffset];
  if (direction > codes::DFNORTHWEST) direction = static_cast<uint8_t>(direction - kRunningFlag);

  const Position from{self->X(), self->Y(), self->Z()};
  const uint8_t facing = self->Facing();
  // Only a running flag may come on top of a direction; anything else is no
  // way to face, so the client is told where its character stands instead.
  if (direction > codes::DFNORTHWEST) {
    Refuse(walker, sequence, from, facing);
    return;
  }

  if (direction != facing) {
    self->SetFacing(direction);
    SendToPlayer(walker, WalkAcceptPacket(sequence));
    if (client.Closed()) return;
    RefreshObjectInRange(OTPLAYER, walker, false);
    return;
  }

  // The step is checked against the target before the walker's record
  // changes: no other thread ever sees him on a tile he was refused.
  WalkBuffers& buffers = Buffers();
  const std::optional<Position> to = rules::StepArrival(from, direction);
  buffers.walked_on.clear();
  if (!to || rules::TileOccupied(*to, direction, walker, buffers.cell, buffers.walked_on)) {
    Refuse(walker, sequence, from, facing);
    return;
  }
  // Only from where the step was checked: a script that moved the walker
  // meanwhile (a teleport) has the last word, and the client is told where
  // that left him.
  if (!MoveInGrid(TheWorld().grids.players, walker, *self, {to->x, to->y, to->z},
                  GridPosition{from.x, from.y, from.z})) {
    Refuse(walker, sequence, {self->X(), self->Y(), self->Z()}, self->Facing());
    return;
  }

  SendToPlayer(walker, WalkAcceptPacket(sequence));
  if (!client.Closed()) {
    const bool privileged = self->IsPrivileged();
    UpdatePlayers(walker, *self, *to, buffers);
    UpdateObjects(OTNPC, walker, privileged, *to, buffers);
    UpdateObjects(OTITEM, walker, privileged, *to, buffers);
    RefreshOpenContainers(walker, self, privileged);
    DropHoldOutOfReach(walker, *self);
  }
  // The walked-on events start once the walker stands in his new cell and
  // his view is settled: their scripts may well move him on (a teleporter),
  // and must find him where he is.
  rules::StartWalkedOnScripts(OTPLAYER, walker, buffers.walked_on);
  if (client.Closed()) return;
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "onwalk",
                                      {std::to_string(walker), std::to_string(from.x), std::to_string(from.y),
                                       std::to_string(from.z)});
}

}  // namespace veyrune::protocol
