#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/log.h"
#include "server/state.h"
#include "support/memory_console.h"
#include "world/world.h"

namespace veyrune::testing {

// A world of its own, built as a start builds it, with the server marked
// active (the lookups answer nothing otherwise).
class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLog().Clear();
    TheServerStates().active.Set(true);
    world_ = std::make_unique<World>();
    world_->Create();
  }
  void TearDown() override {
    TheServerStates().active.Set(false);
    TheLog().Clear();
  }

  tdatah& data() { return world_->data; }
  WorldGrids& grids() { return world_->grids; }

  // Adds `count` items and returns their indices.
  std::vector<uint32_t> AddItems(int count) {
    std::vector<uint32_t> indices;
    for (int i = 0; i < count; ++i) indices.push_back(data().AddItem().index);
    return indices;
  }

  // The console lines the log has queued so far.
  static std::vector<std::string> LoggedLines() {
    MemoryConsole console;
    while (!TheLog().QueuesEmpty()) TheLog().FlushCycle(console);
    return console.Lines();
  }

  std::unique_ptr<World> world_;
};

}  // namespace veyrune::testing
