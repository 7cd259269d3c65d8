#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "map/map_files.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "protocol/view_fixture.h"
#include "scripted_world.h"

namespace veyrune::rules::testing {

// A world for moving items about: the demo tile data (so that graphics have
// their equipment layers) and an item script "watch" that prints its five
// parameters, so a test reads which item events fired and with what.
class ItemMovesTest : public ScriptedWorldTest {
 protected:
  ItemMovesTest() {
    SetCurrentMap(veyrune::testing::DemoTilesMap());
    shard_.Write("scripts/global.pas", "");
    shard_.Write("scripts/item/watch.pas", PrintingScript());
    EXPECT_TRUE(host().CompileScripts(shard_.home()));
    ScriptLines();  // the compile step's own lines
  }
  ~ItemMovesTest() override {
    WaitForRuns();
    ClearCurrentMap();
  }

  // The line "watch" prints for an event: the item, the event, the
  // wearer's type for the equip events, the other object.
  static std::string Event(uint32_t item, int32_t event, uint32_t other, uint8_t wearer_type = OTNONE) {
    return std::to_string(item) + "|" + std::to_string(event) + "|" +
           (wearer_type == OTNONE ? "" : std::to_string(wearer_type)) + "||" + std::to_string(other);
  }

  // An item whose events the test watches.
  static uint32_t Watched(uint32_t item) {
    data().ItemAt(item)->SetScriptName("watch");
    return item;
  }
  static uint32_t Bag(uint16_t x, uint16_t y) {
    const uint32_t bag = Watched(AddGroundItem(x, y));
    data().ItemAt(bag)->SetContainer(1);
    data().ItemAt(bag)->SetGraphic(3702);
    data().ItemAt(bag)->SetGump(0x3C);
    return bag;
  }
  static uint32_t MakeStack(uint32_t item, uint16_t amount) {
    data().ItemAt(item)->SetStackable(1);
    data().ItemAt(item)->SetAmount(amount);
    return item;
  }
  static uint32_t Id(uint32_t item) { return data().ItemAt(item)->ID(); }
  static std::vector<uint32_t> Cell(uint16_t x, uint16_t y) { return grids().items.GridCell(x, y); }
  // Whether the viewer's client has been shown the item on the ground.
  static bool Known(uint32_t viewer, uint32_t item) {
    return protocol::KnownListContains(protocol::KnownList::kItems, viewer, item);
  }

  // Packets as a client reads them: the appearance-refresh pair is two.
  static std::vector<protocol::Packet> RefreshPair(uint32_t character_id) {
    const protocol::Packet pair = protocol::AppearanceRefreshPair(character_id);
    const auto half = static_cast<std::ptrdiff_t>(protocol::kAppearanceRefreshLength);
    return {{pair.begin(), pair.begin() + half}, {pair.begin() + half, pair.end()}};
  }
  static protocol::Packet Draw(uint32_t item) { return protocol::DrawObjectPacket(*data().ItemAt(item)); }
  static protocol::Packet Remove(uint32_t item) {
    return protocol::RemoveObjectPacket(protocol::WireId(OTITEM, Id(item)));
  }
  static protocol::Packet InContainer(uint32_t item) { return protocol::ContainerItemPacket(*data().ItemAt(item)); }
  static protocol::Packet Equip(uint32_t item, uint32_t holder_id) {
    return protocol::EquipPacket(*data().ItemAt(item), holder_id);
  }
};

}  // namespace veyrune::rules::testing
