#include "world/world.h"

namespace veyrune {

void World::Create() {
  data.Erase();
  grids.ClearAll();
  data.RebuildPlayerTable(0);
  data.RebuildNpcTable(0);
  data.RebuildItemTable(0);
}

void World::Erase() {
  data.Erase();
  grids.ClearAll();
}

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace veyrune
