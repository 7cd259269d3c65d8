#pragma once

// Object lookup and spatial queries: the ground every world operation
// stands on. Each function works on the running world (TheWorld()) from the
// caller's thread, and each begins with the server-active gate: while the
// server is not active it does nothing and returns 0, false or an empty
// list (GetDirectionTo returns DFNONE).
//
// Objects are addressed by object type (OTPLAYER, OTNPC, OTITEM) and object
// index. Any other type names no object. An index of an empty or removed
// entry reads the table's null record, so every query on it gives zeros.

#include <cstdint>
#include <memory>
#include <vector>

#include "world/ids.h"
#include "world/places.h"
#include "world/records.h"

namespace veyrune::rules {

using TPrimitiveObjectArray = std::vector<uint32_t>;

// Radius of every notification list: the players around a position that
// are told of a change there.
inline constexpr uint32_t kViewRange = 16;
// Radius an object that moves uses to refresh what it sees itself.
inline constexpr uint32_t kOwnViewRange = 17;

// Direction codes, north = decreasing Y, clockwise; DFNONE from the gate.
inline constexpr uint8_t DFNORTH = 0;
inline constexpr uint8_t DFNONE = 8;

bool IsServerActive();

// --- Existence and conversion --------------------------------------------
bool ObjectExistsByID(uint32_t type, uint32_t id);
uint32_t PrimitiveGetObject(uint32_t type, uint32_t id);
uint8_t CheckObjectType(uint32_t id);
uint32_t PrimitiveGetObjectID(uint32_t type, uint32_t index);
bool PrimitiveObjectExists(uint32_t type, uint32_t index);

// --- Listings --------------------------------------------------------------
TPrimitiveObjectArray PrimitiveListObjects(uint32_t type);
// The square of cells from X - D to X + D and Y - D to Y + D, column by
// column, each cell in its own order. The square is clamped to the map, so
// a huge distance costs one pass over the grid, never more.
TPrimitiveObjectArray PrimitiveListObjectsNearLocation(uint32_t type, uint16_t x, uint16_t y, uint32_t distance);
TPrimitiveObjectArray PrimitiveListObjectsNearLocationAccurate(uint32_t type, uint16_t x, uint16_t y, int8_t z,
                                                               uint32_t distance);
TPrimitiveObjectArray PrimitiveListOnlinePlayers();
// The online players within the view range of a position (the players to
// notify of a change there), in grid order.
TPrimitiveObjectArray OnlinePlayersInView(uint16_t x, uint16_t y);

// --- Positions -------------------------------------------------------------
uint16_t PrimitiveGetObjectX(uint32_t type, uint32_t index);
uint16_t PrimitiveGetObjectY(uint32_t type, uint32_t index);
int8_t PrimitiveGetObjectZ(uint32_t type, uint32_t index);

// A place in the world, as the grid and the object records hold it.
using Location = GridPosition;
// Where an object really is: a character's own place; for an item inside
// a container or worn, the place of its outermost container or its wearer.
Location MainLocation(uint32_t type, uint32_t index);
uint16_t PrimitiveGetObjectXMain(uint32_t type, uint32_t index);
uint16_t PrimitiveGetObjectYMain(uint32_t type, uint32_t index);
int8_t PrimitiveGetObjectZMain(uint32_t type, uint32_t index);

// The outermost container of an item; 0 when it lies in none. A
// containment loop (which the world files refuse) ends the walk.
uint32_t PrimitiveGetMainContainer(uint32_t item);

// The IDs of the items a player or NPC wears, in the order they were put
// on; empty for any other type.
std::vector<uint32_t> EquippedItemIds(uint32_t type, uint32_t index);

// --- Distance and direction ----------------------------------------------
// Euclidean, rounded to the nearest integer, ties to even. The argument
// order (both X, both Y, both Z) is the scripts'.
uint32_t CheckDistance(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, int8_t z1, int8_t z2);
uint32_t PrimitiveCheckObjectDistance(uint32_t type1, uint32_t index1, uint32_t type2, uint32_t index2);
uint32_t PrimitiveCheckObjectToCoordinatesDistance(uint32_t type, uint32_t index, uint16_t x, uint16_t y, int8_t z);
uint8_t GetDirectionTo(uint16_t from_x, uint16_t from_y, uint16_t to_x, uint16_t to_y);

// --- The viewer rule --------------------------------------------------------
// Whether the character's `Hidden` is set, so that only privileged viewers
// see it. Any other type counts as hidden: a wearer that is neither a
// player nor an NPC shows nothing it wears to ordinary viewers.
bool CharacterHidden(uint32_t type, uint32_t index);
// The wearer of an item, or of its outermost container: the wearer's type
// and index, or type OTNONE when the item is not worn that way.
struct Holder {
  uint8_t type = OTNONE;
  uint32_t index = 0;
  uint32_t id = 0;  // the `Equipped` ID that named it
};
Holder ItemHolder(uint32_t item);
// Whether online player `viewer` may be shown the object: himself always;
// hidden characters and invisible items only when privileged; a worn item
// (or one whose outermost container is worn) only when its wearer is the
// viewer or is not hidden from him.
bool CanSee(uint32_t viewer, uint32_t type, uint32_t index);

// --- The busy mark of items --------------------------------------------------
// Waits (1 ms steps) while the item's BeingDragged mark is set, then sets
// it. The guard clears it on every way out.
class ItemMark {
 public:
  explicit ItemMark(uint32_t item);
  ~ItemMark();
  ItemMark(const ItemMark&) = delete;
  ItemMark& operator=(const ItemMark&) = delete;
  // Clears the mark before the scope ends (before handing the item on).
  void Release();

 private:
  std::shared_ptr<titem> item_;
};

}  // namespace veyrune::rules
