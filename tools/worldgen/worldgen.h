#pragma once

#include <cstdint>

#include "world/global_lists.h"
#include "world/world.h"

namespace veyrune {

// The size of a generated world.
struct WorldSize {
  uint32_t players = 10000;
  uint32_t npcs = 100000;
  uint32_t items = 1000000;
  // Iterations of the players' stored passwords. Generated worlds exist to
  // be loaded and saved, not logged into by strangers, so the default keeps
  // generating ten thousand players to seconds.
  uint32_t password_iterations = 100;
  uint32_t seed = 1;
};

// Fills an empty world (and the global lists) with a synthetic one that has
// everything a real world holds: every player wears a backpack holding a
// few items, every NPC wears a weapon, the rest of the items lie on the
// ground, one in eight a container with up to four items inside; custom
// properties on a share of every kind; global properties and board posts,
// some of them with line breaks. Exactly `items` items, consistent both
// ways ("Contained"/"Contained item", "Equipped"/"Equipped item").
void GenerateWorld(World& world, GlobalLists& lists, const WorldSize& size);

}  // namespace veyrune
