#include "rules/containers.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/packets.h"
#include "protocol/send.h"
#include "protocol/view.h"
#include "rules/creation.h"
#include "rules/drag.h"
#include "rules/item_places.h"
#include "rules/movement.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

uint32_t ItemIndex(uint32_t id) { return id == 0 ? 0 : PrimitiveGetObject(OTITEM, id); }

// Whether `amount` of the item means all of it. A count of 0 asks for no
// particular part (a drop without a count), which is the whole stack: a
// split of 0 would make an empty stack under a new ID.
bool MovesWhole(const titem& item, uint16_t amount) {
  return item.Stackable() != 1 || amount == 0 || amount >= item.Amount();
}

}  // namespace

void PrimitiveInsertItem(uint32_t item, uint32_t container, uint16_t x, uint16_t y, uint16_t amount) {
  if (!IsServerActive()) return;
  CancelDrag(item);
  ItemMark mark(item);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  std::shared_ptr<titem> target = Data().ItemAt(container);
  if (record->ID() == 0 || target->ID() == 0 || target->Container() != 1) return;
  // A bag put into itself, or into a bag it holds, would hang every walk up
  // its chain of containers.
  if (item == container || protocol::IsInsideContainer(container, item)) return;
  if (x == kDefaultInsertPosition) x = target->DefaultInsertPositionX();
  if (y == kDefaultInsertPosition) y = target->DefaultInsertPositionY();

  ItemScripts scripts;
  if (MovesWhole(*record, amount)) {
    // Out of its old place first. A move between two holders is a removal
    // and an insertion: the removal's scripts start now, and one that
    // answers by moving the item waits for the mark until the item is in.
    TakeItemFromItsPlace(item, scripts);
    scripts.Start();
    PutItemInContainer(item, container, x, y);
    scripts.Add(item, codes::ETINSERTED, container);
  } else {
    const uint32_t split = SplitStack(item, amount, x, y, record->Z());
    if (split == 0) return;
    RedrawItem(item);
    PutItemInContainer(split, container, x, y);
    scripts.Add(item, codes::ETUNSTACKED, split);
  }
  scripts.Add(container, codes::ETITEMINSERTED, item);
  mark.Release();
  scripts.Start();
}

void PrimitiveRemoveItem(uint32_t item, uint32_t container, uint16_t x, uint16_t y, int8_t z, uint16_t amount) {
  if (!IsServerActive()) return;
  CancelDrag(item);
  ItemMark mark(item);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  std::shared_ptr<titem> source = Data().ItemAt(container);
  const uint32_t container_id = source->ID();
  if (record->ID() == 0 || container_id == 0 || source->Container() != 1 || record->Contained() != container_id) {
    return;
  }

  ItemScripts scripts;
  if (MovesWhole(*record, amount)) {
    TakeItemFromItsPlace(item, scripts);
    PutItemOnGround(item, x, y, z);
  } else {
    const uint32_t split = SplitStack(item, amount, x, y, z);
    if (split == 0) return;
    PutItemOnGround(split, x, y, z);
    RedrawItem(item);
    scripts.Add(item, codes::ETUNSTACKED, split);
    scripts.Add(container, codes::ETITEMREMOVED, item);
  }
  mark.Release();
  scripts.Start();
}

void PrimitiveUnstack(uint32_t item, uint16_t x, uint16_t y, int8_t z, uint16_t amount) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0 || record->Stackable() != 1) return;
  // An item whose container is gone (or is no container) lies loose: it is
  // split where it is.
  if (const ItemPlace place = PlaceOf(item); place.kind == ItemPlace::kContainer) {
    PrimitiveRemoveItem(item, place.holder, x, y, z, amount);
    return;
  }
  if (amount >= record->Amount()) {
    MoveItemTo(item, x, y, z);
    return;
  }
  if (amount == 0) return;

  CancelDrag(item);
  ItemMark mark(item);
  // The stack may have shrunk while the mark was awaited.
  if (amount >= record->Amount()) return;
  // The new stack lies free on the ground, also when the source is worn.
  const uint32_t split = SplitStack(item, amount, x, y, z);
  if (split == 0) return;
  RedrawItem(item);
  PutItemOnGround(split, x, y, z);
  ItemScripts scripts;
  scripts.Add(item, codes::ETUNSTACKED, split);
  mark.Release();
  scripts.Start();
}

uint16_t MergeStacks(uint32_t source, uint32_t target, uint16_t amount) {
  if (!IsServerActive() || source == target) return 0;
  CancelDrag(source);
  CancelDrag(target);
  // The lower index is marked first, so that two merges of one pair in
  // opposite directions never wait for each other.
  ItemMark first(std::min(source, target));
  ItemMark second(std::max(source, target));
  std::shared_ptr<titem> from = Data().ItemAt(source);
  std::shared_ptr<titem> onto = Data().ItemAt(target);
  if (from->ID() == 0 || onto->ID() == 0 || from->Stackable() != 1 || onto->Stackable() != 1 ||
      from->Container() == 1 || onto->Container() == 1 || from->ItemType() != onto->ItemType()) {
    return 0;
  }
  const uint16_t room = static_cast<uint16_t>(kMaxStackAmount - onto->Amount());
  const uint16_t moved = std::min({amount, from->Amount(), room});
  if (moved == 0) return 0;
  onto->SetAmount(onto->Amount() + moved);
  const bool emptied = moved == from->Amount();
  if (!emptied) from->SetAmount(from->Amount() - moved);
  RedrawItem(target);
  if (emptied) {
    // The deletion takes the source's mark over without waiting for it.
    PrimitiveDeleteObject(OTITEM, source);
  } else {
    RedrawItem(source);
  }
  ItemScripts scripts;
  scripts.Add(target, codes::ETSTACKED, moved);
  first.Release();
  second.Release();
  scripts.Start();
  return moved;
}

void PrimitiveOpenContainer(uint32_t player, uint32_t container) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> viewer = Data().PlayerAt(player);
  std::shared_ptr<titem> record = Data().ItemAt(container);
  const uint32_t container_id = record->ID();
  if (viewer->ID() == 0 || viewer->Online() == 0 || container_id == 0) return;
  // Counted as open before the client is told: whatever the client does
  // with the window once it shows (spell words for a spellbook) finds it in
  // the list. A client that did not get the window is taken off it again.
  auto set_open = [&](bool now_open) {
    BusyGuard guard(viewer, PlayerBusy::OpenContainersBusy);
    std::vector<uint32_t> open = viewer->OpenContainers();
    std::erase_if(open,
                  [&](uint32_t entry) { return entry == container || PrimitiveGetMainContainer(entry) == container; });
    if (now_open) open.push_back(container);
    viewer->SetOpenContainers(std::move(open));
  };
  set_open(true);
  const protocol::Packet gump = protocol::OpenGumpPacket(protocol::WireId(OTITEM, container_id), record->Gump());
  if (!protocol::SendToPlayer(player, gump)) {
    set_open(false);
    return;
  }
  protocol::ContainerContentsToViewer(player, container);
}

TPrimitiveObjectArray PrimitiveListItemsInContainer(uint32_t container) {
  if (!IsServerActive()) return {};
  std::shared_ptr<titem> record = Data().ItemAt(container);
  if (record->Container() != 1) return {};
  TPrimitiveObjectArray items;
  for (uint32_t id : record->ContainedItems()) items.push_back(ItemIndex(id));
  return items;
}

uint32_t PrimitiveFindItemInContainer(uint32_t container, uint32_t type_id, bool deep) {
  if (!IsServerActive()) return 0;
  // Depth first in contents order, without recursion (bags may nest deeply)
  // and visiting each container once (a loop of containers ends the walk).
  struct Level {
    TPrimitiveObjectArray items;
    size_t next = 0;
  };
  std::vector<Level> levels;
  std::unordered_set<uint32_t> searched{container};
  levels.push_back({PrimitiveListItemsInContainer(container)});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      levels.pop_back();
      continue;
    }
    const uint32_t item = level.items[level.next++];
    if (item == 0) continue;
    std::shared_ptr<titem> record = Data().ItemAt(item);
    if (record->ItemType() == type_id) return item;
    if (deep && record->Container() == 1 && searched.insert(item).second) {
      levels.push_back({PrimitiveListItemsInContainer(item)});
    }
  }
  return 0;
}

bool PrimitiveIsContainer(uint32_t item) { return Data().ItemAt(item)->Container() == 1; }

uint32_t PrimitiveIsContainedIn(uint32_t item) {
  if (!IsServerActive()) return 0;
  return ItemIndex(Data().ItemAt(item)->Contained());
}

uint16_t PrimitiveGetAmount(uint32_t item) {
  if (!IsServerActive()) return 0;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  return record->Stackable() != 0 ? record->Amount() : 0;
}

void PrimitiveSetAmount(uint32_t item, uint16_t amount) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0 || record->Stackable() == 0) return;
  record->SetAmount(amount);
  RedrawItem(item);
}

bool PrimitiveIsStackable(uint32_t item) {
  if (!IsServerActive()) return false;
  return Data().ItemAt(item)->Stackable() == 1;
}

}  // namespace veyrune::rules
