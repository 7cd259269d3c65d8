#include "rules/lookup.h"

#include <cmath>

#include "server/state.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

const SpatialGrid* GridOf(uint32_t type) {
  WorldGrids& grids = TheWorld().grids;
  switch (type) {
    case OTPLAYER:
      return &grids.players;
    case OTNPC:
      return &grids.npcs;
    case OTITEM:
      return &grids.items;
    default:
      return nullptr;
  }
}

// The object's own coordinates, without the gate: the public queries have
// passed it already.
Location OwnLocation(uint32_t type, uint32_t index) {
  auto of = [](const auto& record) { return Location{record->X(), record->Y(), record->Z()}; };
  switch (type) {
    case OTPLAYER:
      return of(Data().PlayerAt(index));
    case OTNPC:
      return of(Data().NpcAt(index));
    case OTITEM:
      return of(Data().ItemAt(index));
    default:
      return {};
  }
}

uint32_t ItemIndexOfId(uint32_t id) { return Data().ItemIdMap().Find(id).value_or(0); }

// The outermost container, following `Contained` from the item upward. A
// chain whose next container no longer exists, or that runs in a circle
// (scripts can make one), names no container: 0. The circle is found with
// Brent's method, so the walk needs no memory of where it has been and
// ends within a few rounds of the circle's length.
uint32_t MainContainerOf(uint32_t item) {
  uint32_t current = item;
  uint32_t mark = item;
  size_t power = 1;
  size_t steps = 0;
  for (;;) {
    uint32_t container_id = Data().ItemAt(current)->Contained();
    if (container_id == 0) return current == item ? 0 : current;
    current = ItemIndexOfId(container_id);
    if (current == 0 || current == mark) return 0;
    if (++steps == power) {
      mark = current;
      power *= 2;
      steps = 0;
    }
  }
}

// The character named by an `Equipped` ID.
Holder HolderOfId(uint32_t id) {
  if (id == 0) return {};
  uint8_t type = Data().CheckObjectType(id);
  return {type, Data().PrimitiveGetObject(type, id), id};
}

Holder ItemHolderOf(uint32_t item) {
  uint32_t wearer = Data().ItemAt(item)->Equipped();
  if (wearer == 0) {
    uint32_t main = MainContainerOf(item);
    if (main != 0) wearer = Data().ItemAt(main)->Equipped();
  }
  return HolderOfId(wearer);
}

bool HiddenCharacter(uint32_t type, uint32_t index) {
  switch (type) {
    case OTPLAYER:
      return Data().PlayerAt(index)->Hidden() != 0;
    case OTNPC:
      return Data().NpcAt(index)->Hidden() != 0;
    default:
      return true;
  }
}

Location MainLocationOf(uint32_t type, uint32_t index) {
  if (type != OTITEM) return OwnLocation(type, index);
  std::shared_ptr<titem> item = Data().ItemAt(index);
  if (item->Equipped() == 0 && item->Contained() == 0) return OwnLocation(OTITEM, index);
  Holder holder = ItemHolderOf(index);
  if (holder.type != OTNONE) return OwnLocation(holder.type, holder.index);
  // Not worn: the main container lies in the world (or there is none, and
  // the dummy entry gives zeros).
  return OwnLocation(OTITEM, MainContainerOf(index));
}

uint32_t Distance(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, int8_t z1, int8_t z2) {
  int64_t dx = int64_t{x2} - x1;
  int64_t dy = int64_t{y2} - y1;
  int64_t dz = int64_t{z2} - z1;
  int64_t squared = dx * dx + dy * dy + dz * dz;
  // Exact in integers: the root's whole part first, corrected for the
  // floating-point estimate, then rounded. sqrt(n^2 + n + 1/4) = n + 1/2
  // has no whole-number square, so an exact tie between two integers never
  // arises and the round-half-to-even rule never has to choose.
  auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(squared)));
  while (root * root > squared) --root;
  while ((root + 1) * (root + 1) <= squared) ++root;
  if (squared - root * root > root) ++root;
  return static_cast<uint32_t>(root);
}

uint32_t DistanceTo(const Location& from, uint16_t x, uint16_t y, int8_t z) {
  return Distance(from.x, x, from.y, y, from.z, z);
}

}  // namespace

bool IsServerActive() { return veyrune::IsServerActive(); }

// --- Existence and conversion --------------------------------------------

bool ObjectExistsByID(uint32_t type, uint32_t id) { return Data().ObjectExistsByID(type, id); }

uint32_t PrimitiveGetObject(uint32_t type, uint32_t id) { return Data().PrimitiveGetObject(type, id); }

uint8_t CheckObjectType(uint32_t id) { return Data().CheckObjectType(id); }

uint32_t PrimitiveGetObjectID(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return 0;
  switch (type) {
    case OTPLAYER:
      return Data().PlayerAt(index)->ID();
    case OTNPC:
      return Data().NpcAt(index)->ID();
    case OTITEM:
      return Data().ItemAt(index)->ID();
    default:
      return 0;
  }
}

bool PrimitiveObjectExists(uint32_t type, uint32_t index) { return Data().PrimitiveObjectExists(type, index); }

// --- Listings --------------------------------------------------------------

TPrimitiveObjectArray PrimitiveListObjects(uint32_t type) {
  if (!IsServerActive()) return {};
  switch (type) {
    case OTPLAYER:
      return Data().ListPlayers();
    case OTNPC:
      return Data().ListNpcs();
    case OTITEM:
      return Data().ListItems();
    default:
      return {};
  }
}

TPrimitiveObjectArray PrimitiveListObjectsNearLocation(uint32_t type, uint16_t x, uint16_t y, uint32_t distance) {
  if (!IsServerActive()) return {};
  const SpatialGrid* grid = GridOf(type);
  if (grid == nullptr) return {};
  // The grid visits only the part of the square that lies on the map: the
  // same cells in the same order as the whole square, without walking the
  // (2d + 1)^2 coordinates a huge distance would name.
  const int64_t reach = distance;
  TPrimitiveObjectArray found;
  grid->AppendGridSquare(int64_t{x} - reach, int64_t{x} + reach, int64_t{y} - reach, int64_t{y} + reach, found);
  return found;
}

TPrimitiveObjectArray PrimitiveListObjectsNearLocationAccurate(uint32_t type, uint16_t x, uint16_t y, int8_t z,
                                                               uint32_t distance) {
  TPrimitiveObjectArray kept;
  for (uint32_t index : PrimitiveListObjects(type)) {
    if (type == OTITEM) {
      std::shared_ptr<titem> item = Data().ItemAt(index);
      if (item->Equipped() != 0 || item->Contained() != 0) continue;
    }
    Location own = OwnLocation(type, index);
    if (Distance(x, own.x, y, own.y, z, own.z) <= distance) kept.push_back(index);
  }
  return kept;
}

TPrimitiveObjectArray PrimitiveListOnlinePlayers() {
  TPrimitiveObjectArray online;
  for (uint32_t index : PrimitiveListObjects(OTPLAYER)) {
    if (Data().PlayerAt(index)->Online() != 0) online.push_back(index);
  }
  return online;
}

TPrimitiveObjectArray OnlinePlayersInView(uint16_t x, uint16_t y) {
  TPrimitiveObjectArray online;
  for (uint32_t index : PrimitiveListObjectsNearLocation(OTPLAYER, x, y, kViewRange)) {
    if (Data().PlayerAt(index)->Online() != 0) online.push_back(index);
  }
  return online;
}

// --- Positions -------------------------------------------------------------

uint16_t PrimitiveGetObjectX(uint32_t type, uint32_t index) {
  return IsServerActive() ? OwnLocation(type, index).x : 0;
}

uint16_t PrimitiveGetObjectY(uint32_t type, uint32_t index) {
  return IsServerActive() ? OwnLocation(type, index).y : 0;
}

int8_t PrimitiveGetObjectZ(uint32_t type, uint32_t index) {
  return IsServerActive() ? OwnLocation(type, index).z : 0;
}

Location MainLocation(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return {};
  return MainLocationOf(type, index);
}

uint16_t PrimitiveGetObjectXMain(uint32_t type, uint32_t index) { return MainLocation(type, index).x; }

uint16_t PrimitiveGetObjectYMain(uint32_t type, uint32_t index) { return MainLocation(type, index).y; }

int8_t PrimitiveGetObjectZMain(uint32_t type, uint32_t index) { return MainLocation(type, index).z; }

uint32_t PrimitiveGetMainContainer(uint32_t item) {
  if (!IsServerActive()) return 0;
  return MainContainerOf(item);
}

std::vector<uint32_t> EquippedItemIds(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return {};
  if (type == OTPLAYER) return Data().PlayerAt(index)->EquippedItems();
  if (type == OTNPC) return Data().NpcAt(index)->EquippedItems();
  return {};
}

// --- Distance and direction ----------------------------------------------

uint32_t CheckDistance(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, int8_t z1, int8_t z2) {
  if (!IsServerActive()) return 0;
  return Distance(x1, x2, y1, y2, z1, z2);
}

uint32_t PrimitiveCheckObjectDistance(uint32_t type1, uint32_t index1, uint32_t type2, uint32_t index2) {
  if (!IsServerActive()) return 0;
  Location second = MainLocationOf(type2, index2);
  return DistanceTo(MainLocationOf(type1, index1), second.x, second.y, second.z);
}

uint32_t PrimitiveCheckObjectToCoordinatesDistance(uint32_t type, uint32_t index, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return 0;
  return DistanceTo(MainLocationOf(type, index), x, y, z);
}

uint8_t GetDirectionTo(uint16_t from_x, uint16_t from_y, uint16_t to_x, uint16_t to_y) {
  if (!IsServerActive()) return DFNONE;
  // A difference of 0 counts as a little east or south, so the same column
  // or row has a direction and the ratio below never divides by zero.
  long double dx = static_cast<long double>(to_x) - from_x;
  long double dy = static_cast<long double>(to_y) - from_y;
  if (dx == 0) dx = 0.01L;
  if (dy == 0) dy = 0.01L;
  const long double ratio = std::fabs(dx / dy);
  // Per quadrant: mostly vertical, diagonal, mostly horizontal.
  struct Quadrant {
    uint8_t vertical, diagonal, horizontal;
  };
  const Quadrant quadrant = dx < 0 ? (dy < 0 ? Quadrant{0, 7, 6} : Quadrant{4, 5, 6})
                                   : (dy > 0 ? Quadrant{4, 3, 2} : Quadrant{0, 1, 2});
  if (ratio < 0.5L) return quadrant.vertical;
  if (ratio <= 2.0L) return quadrant.diagonal;
  return quadrant.horizontal;
}

// --- The viewer rule --------------------------------------------------------

bool CharacterHidden(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return false;
  return HiddenCharacter(type, index);
}

Holder ItemHolder(uint32_t item) {
  if (!IsServerActive()) return {};
  return ItemHolderOf(item);
}

bool CanSee(uint32_t viewer, uint32_t type, uint32_t index) {
  if (!IsServerActive()) return false;
  if (type == OTPLAYER && index == viewer) return true;
  const bool privileged = Data().PlayerAt(viewer)->IsPrivileged();
  switch (type) {
    case OTPLAYER:
    case OTNPC:
      return privileged || !HiddenCharacter(type, index);
    case OTITEM: {
      if (!privileged && Data().ItemAt(index)->Invisible() != 0) return false;
      Holder holder = ItemHolderOf(index);
      // Not worn at all. A wearer ID that names no character (gone, or an
      // item) counts as a hidden wearer.
      if (holder.id == 0) return true;
      if (holder.type == OTPLAYER && holder.index == viewer) return true;
      return privileged || !HiddenCharacter(holder.type, holder.index);
    }
    default:
      return false;
  }
}

// --- The busy mark of items --------------------------------------------------

// The record is fetched before the mark is taken: a table lock must never
// be awaited while a busy mark is held.
ItemMark::ItemMark(uint32_t item) : item_(Data().ItemAt(item)) { item_->AcquireBusy(ItemBusy::BeingDragged); }

ItemMark::~ItemMark() { Release(); }

void ItemMark::Release() {
  if (!item_) return;
  item_->ReleaseBusy(ItemBusy::BeingDragged);
  item_.reset();
}

}  // namespace veyrune::rules
