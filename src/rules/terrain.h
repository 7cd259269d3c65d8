#pragma once

// What the map says of a place: whether a walker may step onto a tile (the
// land, the statics, and the characters and items standing there), a line
// of sight between two points, and the graphics of a tile. The player's
// walk handler and the NPC's walk share the step rules.
//
// The queries that scripts call (CheckLOS, GetTileGraphic,
// GetStaticsGraphics) throw MapRangeError with "The given coordinates are
// out of range!" for an x or y of 1024 or more; the script binding turns it
// into the script's run-time error.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rules/lookup.h"

namespace veyrune::rules {

// One tile in a direction: north (decreasing Y) clockwise to north-west.
struct StepOffset {
  int dx = 0;
  int dy = 0;
};
// The offset of a direction code 0 to 7; (0, 0) for any other code.
StepOffset StepOf(uint8_t direction);

// Whether (x, y) is a tile of the map: both from 0 to 1023.
bool OnMap(int x, int y);

// Where a walker standing at `from` arrives with one step in `direction`,
// or none when the ground refuses the step. In a block without statics the
// land decides (a climb of more than 5 above the land of the tile left, or
// impassable land); in a block with statics only an impassable static of
// the target tile standing at exactly the arrival height does. A target off
// the map, or statics the files point at but do not hold, refuse the step
// as a wall would.
std::optional<Location> StepArrival(const Location& from, uint8_t direction);

// Whether a character or an item on the target tile stands in the way at
// the arrival height: an NPC, an online player other than
// `walking_player` (0 for a walking NPC), or an item whose `Walkable` is
// neither the step's direction nor DFALL. The items there at that height
// that let the walker through are appended to `walked_on`, in cell order,
// for their walked-on event; `scratch` is a buffer for the cell listings.
bool TileOccupied(const Location& to, uint8_t direction, uint32_t walking_player, std::vector<uint32_t>& scratch,
                  std::vector<uint32_t>& walked_on);

// Starts the walked-on event (ETWALKEDON) of each item: PARAMETER3 is the
// walker's object type, PARAMETER5 its index.
void StartWalkedOnScripts(uint8_t walker_type, uint32_t walker, std::span<const uint32_t> items);

// --- Map queries for scripts (false, 0 or empty while the server is not active)

// Whether nothing stands between (X1, Y1, Z1) and (X2, Y2, Z2): the line is
// sampled at every hundredth of the way, and a sample below the land, inside
// a static or inside a ground item blocks it. The start is never sampled and
// the end point stops the walk before its own tile is looked at, so a wall
// on the target tile does not block. Characters never block.
bool CheckLOS(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, int8_t z1, int8_t z2);
// The land tile's graphic.
uint16_t GetTileGraphic(uint16_t x, uint16_t y);
// The graphics of the statics standing on the tile at exactly height z, in
// the order of the statics file.
std::vector<uint16_t> GetStaticsGraphics(uint16_t x, uint16_t y, int8_t z);

}  // namespace veyrune::rules
