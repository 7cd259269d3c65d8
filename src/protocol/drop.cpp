// The drop (type 15) of the item on the player's cursor: on the ground
// (ground_drop.cpp), into a container, or onto a stack of its own kind.

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/item_drag.h"
#include "protocol/view.h"
#include "rules/containers.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr size_t kItemAt = 4;
constexpr size_t kXAt = 8;
constexpr size_t kYAt = 10;
constexpr size_t kZAt = 12;
constexpr size_t kTargetAt = 13;

// The target ID that means the ground.
constexpr uint32_t kGround = kMaxObjectId;

tdatah& Data() { return TheWorld().data; }

bool IsScroll(uint32_t item_type) {
  return item_type >= uint32_t(codes::ITIDSOLIGHTSOURCE) && item_type <= uint32_t(codes::ITIDSOCREATEFOOD);
}

// A spellbook takes the spell scrolls, one of each.
bool SpellbookRefuses(uint32_t book, const titem& item) {
  if (Data().ItemAt(book)->ItemType() != uint32_t(codes::ITIDSPELLBOOK)) return false;
  const uint32_t type = item.ItemType();
  return !IsScroll(type) || rules::PrimitiveFindItemInContainer(book, type, false) != 0;
}

// The held stack merged onto another; what does not fit stays where it was.
// A count of 0 moves one unit.
void Stack(uint32_t player, uint32_t item, uint32_t target) {
  const uint16_t asked = Data().PlayerAt(player)->DraggedAmount();
  EndDrag(player);
  if (!rules::CanSee(player, OTITEM, item) || !rules::CanSee(player, OTITEM, target)) return;
  if (item == target || rules::MergeStacks(item, target, asked == 0 ? 1 : asked) == 0) ResendItem(player, item);
}

// The held item into the container, at X, Y of its window (0xFFFF: the
// container's default place).
void PutInto(uint32_t player, uint32_t item, uint32_t container, uint16_t x, uint16_t y) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint16_t part = PartMoved(*record, Data().PlayerAt(player)->DraggedAmount());
  EndDrag(player);
  if (SpellbookRefuses(container, *record)) {
    ResendItem(player, item);
    return;
  }
  if (!rules::CanSee(player, OTITEM, item) || !rules::CanSee(player, OTITEM, container)) return;

  const Source source = SourceOf(player, item);
  const uint16_t before = record->Amount();
  const uint32_t container_id = Data().ItemAt(container)->ID();
  // Refused by the insert (no container, or one the item itself holds):
  // nothing moved.
  rules::PrimitiveInsertItem(item, container, x, y, part);
  const bool moved = part == 0 ? record->Contained() == container_id : record->Amount() < before;
  if (!moved) {
    ResendItem(player, item);
    return;
  }
  if (container != source.container) {
    StartStealing(player, item, source, AmountTaken(*record, source.container_id, part, before));
  }
}

void DropOnto(uint32_t player, uint32_t item, uint32_t target, uint16_t x, uint16_t y) {
  if (!HoldsItem(player, item) || target == 0) {
    PutBack(player, item);
    return;
  }
  if (RefusedAsTooFar(player, item, rules::PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, item)) ||
      RefusedAsTooFar(player, item, rules::PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, target))) {
    return;
  }
  std::shared_ptr<titem> record = Data().ItemAt(item);
  std::shared_ptr<titem> onto = Data().ItemAt(target);
  if (record->Container() != 1 && onto->Container() != 1 && record->ItemType() == onto->ItemType()) {
    if (record->Stackable() == 1 && onto->Stackable() == 1) {
      Stack(player, item, target);
    } else {
      PutBack(player, item);
    }
    return;
  }
  PutInto(player, item, target, x, y);
}

}  // namespace

void HandleDrop(tclient& client, std::span<const uint8_t> packet) {
  if (!rules::IsServerActive()) return;
  const uint32_t player = client.PlayerIndex();
  if (Data().PlayerAt(player)->ID() == 0) return;
  const uint32_t item = PacketItem(packet, kItemAt);
  const uint16_t x = WordAt(packet, kXAt);
  const uint16_t y = WordAt(packet, kYAt);
  const uint32_t target_id = DWordAt(packet, kTargetAt) & kMaxObjectId;
  if (target_id == kGround) {
    DropOnGround(player, item, x, y, static_cast<int8_t>(packet[kZAt]));
  } else {
    DropOnto(player, item, target_id == 0 ? 0 : rules::PrimitiveGetObject(OTITEM, target_id), x, y);
  }
}

}  // namespace veyrune::protocol
