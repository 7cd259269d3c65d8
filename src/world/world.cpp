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
  // Never destroyed: a thread still running at program end must not find
  // the world gone under it.
  static World* const world = new World;
  return *world;
}

}  // namespace veyrune
