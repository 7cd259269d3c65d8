#pragma once

#include "world/grid.h"
#include "world/tables.h"

namespace veyrune {

// The whole world model in memory: the three spatial grids and the tables
// with their ID counter and ID maps.
//
// The object itself lives as long as the process (TheWorld()), so that a
// client or script thread still running at a shutdown can never reach
// freed memory. What the start sequence creates and the shutdown erases is
// its content: Create() gives an empty world (each table holding only entry
// 0, counter 0, maps and grids empty), Erase() the state before the first
// start (tables of length 0). Tests make worlds of their own.
class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void Create();
  void Erase();

  WorldGrids grids;
  tdatah data{grids};
};

// The world the server runs.
World& TheWorld();

}  // namespace veyrune
