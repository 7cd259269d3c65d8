#include "rules/terrain.h"

#include <array>
#include <cmath>
#include <memory>

#include "map/map_files.h"
#include "rules/item_places.h"
#include "script/declarations.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

// A walker climbs at most this much above the land of the tile he leaves.
constexpr int kMaxClimb = 5;

constexpr std::array<StepOffset, 8> kStepOffsets{
    {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}};
static_assert(codes::DFNORTHWEST + 1 == kStepOffsets.size());

// A line of sight is sampled at every hundredth of the way, with the
// hundredth as the engine's extended-precision value: the sum of a hundred
// such steps lands on the end point.
constexpr long double kSampleStep = 0.01L;
constexpr int kSamplesToEnd = 100;

void CheckOnMap(int x, int y) {
  if (!OnMap(x, y)) throw MapRangeError(kCoordinatesOutOfRange);
}

// The arrival height on (x, y), or none when the ground refuses the step.
// Throws MapRangeError for a tile off the map.
std::optional<int8_t> GroundArrival(const MapData& map, const Location& from, int x, int y) {
  const int8_t z = map.SurfaceZ(x, y, from.z);
  if (!map.StaticIndexEntry(x, y).HasStatics()) {
    if (map.MapZ(from.x, from.y) - z < -kMaxClimb) return std::nullopt;
    if (map.LandTileData(map.MapCell(x, y).tile).impassable()) return std::nullopt;
    return z;
  }
  bool blocked = false;
  map.ForEachStaticInBlock(x, y, [&](const StaticRecordData& found) {
    if (!blocked && found.IsOnTile(x, y) && found.z() == z && map.StaticTileData(found.graphic()).impassable()) {
      blocked = true;
    }
  });
  if (blocked) return std::nullopt;
  return z;
}

// Whether something of height `height` standing at `base` fills height z.
bool Fills(int base, int height, int z) { return base <= z && base + height >= z; }

// Whether a sample point of a line of sight is blocked: below the land, or
// inside a static of its tile or a ground item of its cell. `cell` is a
// buffer for the cell's listing.
bool SampleBlocked(const MapData& map, uint16_t x, uint16_t y, int8_t z, std::vector<uint32_t>& cell) {
  if (z < map.MapZ(x, y)) return true;
  bool blocked = false;
  map.ForEachStaticInBlock(x, y, [&](const StaticRecordData& found) {
    if (!blocked && found.IsOnTile(x, y) && Fills(found.z(), map.StaticTileData(found.graphic()).height(), z)) {
      blocked = true;
    }
  });
  if (blocked) return true;
  const World& world = TheWorld();
  cell.clear();
  world.grids.items.AppendGridCell(x, y, cell);
  for (uint32_t index : cell) {
    std::shared_ptr<titem> item = world.data.ItemAt(index);
    if (item->ID() != 0 && Fills(item->Z(), map.StaticTileData(item->Graphic()).height(), z)) return true;
  }
  return false;
}

// A coordinate of a sample: the start plus the difference times t,
// rounded to the nearest integer with ties to the even one.
int64_t SampleCoordinate(int start, int end, long double t) {
  return static_cast<int64_t>(std::nearbyint(static_cast<long double>(end - start) * t + start));
}

}  // namespace

bool OnMap(int x, int y) { return x >= 0 && y >= 0 && x < kMapSize && y < kMapSize; }

StepOffset StepOf(uint8_t direction) {
  return direction < kStepOffsets.size() ? kStepOffsets[direction] : StepOffset{};
}

std::optional<Location> StepArrival(const Location& from, uint8_t direction) {
  const StepOffset offset = StepOf(direction);
  const int x = from.x + offset.dx;
  const int y = from.y + offset.dy;
  if (!OnMap(x, y)) return std::nullopt;
  try {
    std::optional<int8_t> z = GroundArrival(*CurrentMap(), from, x, y);
    if (!z) return std::nullopt;
    return Location{static_cast<uint16_t>(x), static_cast<uint16_t>(y), *z};
  } catch (const MapRangeError&) {
    return std::nullopt;
  }
}

bool TileOccupied(const Location& to, uint8_t direction, uint32_t walking_player, std::vector<uint32_t>& scratch,
                  std::vector<uint32_t>& walked_on) {
  const World& world = TheWorld();
  scratch.clear();
  world.grids.npcs.AppendGridCell(to.x, to.y, scratch);
  for (uint32_t index : scratch) {
    std::shared_ptr<tnpc> npc = world.data.NpcAt(index);
    if (npc->ID() != 0 && npc->Z() == to.z) return true;
  }
  scratch.clear();
  world.grids.players.AppendGridCell(to.x, to.y, scratch);
  for (uint32_t index : scratch) {
    if (index == walking_player) continue;
    std::shared_ptr<tplayer> player = world.data.PlayerAt(index);
    if (player->Online() != 0 && player->Z() == to.z) return true;
  }
  scratch.clear();
  world.grids.items.AppendGridCell(to.x, to.y, scratch);
  for (uint32_t index : scratch) {
    std::shared_ptr<titem> item = world.data.ItemAt(index);
    if (item->ID() == 0 || item->Z() != to.z) continue;
    const uint8_t walkable = item->Walkable();
    if (walkable != direction && walkable != codes::DFALL) return true;
    walked_on.push_back(index);
  }
  return false;
}

void StartWalkedOnScripts(uint8_t walker_type, uint32_t walker, std::span<const uint32_t> items) {
  ItemScripts scripts;
  for (uint32_t item : items) scripts.Add(item, codes::ETWALKEDON, walker, walker_type);
  scripts.Start();
}

bool CheckLOS(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2, int8_t z1, int8_t z2) {
  if (!IsServerActive()) return false;
  CheckOnMap(x1, y1);
  CheckOnMap(x2, y2);
  const std::shared_ptr<const MapData> map = CurrentMap();
  std::vector<uint32_t> cell;
  long double t = kSampleStep;
  for (int sample = 1; sample <= kSamplesToEnd; ++sample, t += kSampleStep) {
    const auto x = static_cast<uint16_t>(SampleCoordinate(x1, x2, t));
    const auto y = static_cast<uint16_t>(SampleCoordinate(y1, y2, t));
    const auto z = static_cast<int8_t>(SampleCoordinate(z1, z2, t));
    if (x == x2 && y == y2 && z == z2) return true;
    if (SampleBlocked(*map, x, y, z, cell)) return false;
  }
  // The last sample is the end point itself.
  return true;
}

uint16_t GetTileGraphic(uint16_t x, uint16_t y) {
  if (!IsServerActive()) return 0;
  return MapCell(x, y).tile;
}

std::vector<uint16_t> GetStaticsGraphics(uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return {};
  std::vector<uint16_t> graphics;
  CurrentMap()->ForEachStaticInBlock(x, y, [&](const StaticRecordData& found) {
    if (found.IsOnTile(x, y) && found.z() == z) graphics.push_back(found.graphic());
  });
  return graphics;
}

}  // namespace veyrune::rules
