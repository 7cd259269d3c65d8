#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "server/log.h"
#include "server/state.h"
#include "world/world.h"

namespace veyrune::rules::testing {

// The process's world (the one the world operations act on), built empty
// with the server marked active, and put back as it was found afterwards.
// Objects are placed as the loader places them: ground objects in their
// grid cell, contained and worn items only in their holder's list.
class RulesWorldTest : public ::testing::Test {
 protected:
  RulesWorldTest() {
    TheLog().Clear();
    was_active_ = TheServerStates().active.Get();
    TheServerStates().active.Set(true);
    TheWorld().Create();
  }
  ~RulesWorldTest() override {
    TheWorld().Erase();
    TheServerStates().active.Set(was_active_);
    TheLog().Clear();
  }

  static tdatah& data() { return TheWorld().data; }
  static WorldGrids& grids() { return TheWorld().grids; }
  static void SetActive(bool active) { TheServerStates().active.Set(active); }

  static uint32_t AddPlayer(uint16_t x, uint16_t y, int8_t z = 0, bool online = true) {
    auto player = data().AddPlayer();
    player.record->SetX(x);
    player.record->SetY(y);
    player.record->SetZ(z);
    player.record->SetOnline(online ? 1 : 0);
    grids().players.GridAdd(player.index, x, y);
    return player.index;
  }

  static uint32_t AddNpc(uint16_t x, uint16_t y, int8_t z = 0) {
    auto npc = data().AddNpc();
    npc.record->SetX(x);
    npc.record->SetY(y);
    npc.record->SetZ(z);
    grids().npcs.GridAdd(npc.index, x, y);
    return npc.index;
  }

  static uint32_t AddGroundItem(uint16_t x, uint16_t y, int8_t z = 0) {
    auto item = data().AddItem();
    item.record->SetX(x);
    item.record->SetY(y);
    item.record->SetZ(z);
    grids().items.GridAdd(item.index, x, y);
    return item.index;
  }

  // An item inside a container, at a place in the container's gump.
  static uint32_t AddItemIn(uint32_t container, uint16_t gump_x = 40, uint16_t gump_y = 50) {
    auto item = data().AddItem();
    item.record->SetX(gump_x);
    item.record->SetY(gump_y);
    uint32_t container_id = data().ItemAt(container)->ID();
    item.record->SetContained(container_id);
    data().ItemAt(container)->AppendContainedItems(item.record->ID());
    return item.index;
  }

  static uint32_t AddItemWornBy(uint8_t type, uint32_t wearer) {
    auto item = data().AddItem();
    item.record->SetX(7);
    item.record->SetY(9);
    if (type == OTPLAYER) {
      item.record->SetEquipped(data().PlayerAt(wearer)->ID());
      data().PlayerAt(wearer)->AppendEquippedItems(item.record->ID());
    } else {
      item.record->SetEquipped(data().NpcAt(wearer)->ID());
      data().NpcAt(wearer)->AppendEquippedItems(item.record->ID());
    }
    return item.index;
  }

 private:
  bool was_active_ = false;
};

}  // namespace veyrune::rules::testing
