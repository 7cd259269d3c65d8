#pragma once

// A started shard for the item drag tests: players standing side by side on
// the flat grass of the demo map's start block, the items a test lists, an
// item script and a "stealing" skill script that print their parameters, and
// clients logged in over TCP.
//
// Players are listed in ID order from 1, so a player's ID is also his index.
// Items keep the IDs a test gives them; Index() finds their table index.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rules/lookup.h"
#include "script/script_host.h"
#include "server/map_paths.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune::testing {

using testclient::Packet;
using testclient::TestClient;

// The first player's tile, on the flat grass of the start block; the others
// stand east of him in ID order.
inline constexpr uint16_t kX = 554;
inline constexpr uint16_t kY = 580;

// Item kinds of the demo tile data and shard types, as world-file lines.
inline std::string Gold(uint16_t amount) {
  return "Item type=2\r\nGraphic=3821\r\nStackable=1\r\nAmount=" + std::to_string(amount) + "\r\n";
}
inline const std::string kBackpack =
    "Item type=1\r\nGraphic=3701\r\nGump=60\r\nContainer=1\r\nDefault insert position X=44\r\n"
    "Default insert position Y=65\r\n";
inline const std::string kSword = "Item type=3\r\nGraphic=3934\r\n";  // worn on layer 1
inline const std::string kSpellbook = "Item type=13\r\nGraphic=3834\r\nGump=8\r\nContainer=1\r\n";
inline std::string Scroll(uint32_t type) {
  return "Item type=" + std::to_string(type) + "\r\nGraphic=3827\r\nStackable=1\r\nAmount=1\r\n";
}
// The item script that prints how it was started.
inline const std::string kPrinted = "Script name=printer\r\n";

// The line the printing item script writes for one start.
inline std::string ItemEvent(uint32_t item, int event, const std::string& wearer_type, uint32_t other) {
  return "item " + std::to_string(item) + " " + std::to_string(event) + " [" + wearer_type + "] [] " +
         std::to_string(other);
}

struct ItemEntry {
  uint32_t id = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  std::string keys;  // "Key=value\r\n" lines
};

struct PlayerEntry {
  uint16_t x = 0;
  uint16_t y = 0;
  std::string keys;
};

class ItemDragTest : public ::testing::Test {
 protected:
  ~ItemDragTest() override { WaitForRuns(); }

  static std::vector<PlayerEntry> SideBySide(size_t count) {
    std::vector<PlayerEntry> players;
    for (size_t i = 0; i < count; ++i) players.push_back({static_cast<uint16_t>(kX + i), kY, ""});
    return players;
  }

  // Writes the world, starts the shard and leaves the clients to LogIn.
  void Start(const std::vector<ItemEntry>& items, const std::vector<PlayerEntry>& players = SideBySide(2)) {
    std::string players_ini;
    for (size_t i = 0; i < players.size(); ++i) {
      const PlayerEntry& p = players[i];
      players_ini += "[Player " + std::to_string(i + 1) + "]\r\nName=Player " + std::to_string(i + 1) +
                     "\r\nPassword=pw\r\nX=" + std::to_string(p.x) + "\r\nY=" + std::to_string(p.y) +
                     "\r\nZ=0\r\nGraphic=0\r\nStrength=50\r\nHits=50\r\nLevel=1\r\n" + p.keys;
    }
    std::string items_ini;
    for (const ItemEntry& item : items) {
      items_ini += "[Item " + std::to_string(item.id) + "]\r\nX=" + std::to_string(item.x) +
                   "\r\nY=" + std::to_string(item.y) + "\r\nZ=0\r\n" + item.keys;
    }
    shard_.Write("data/players.ini", players_ini);
    shard_.Write("data/items.ini", items_ini);
    const std::string uses = "uses Basic, Vrel, PrimitiveVrel;\r\n";
    shard_.Write("scripts/item/printer.pas",
                 uses + "begin PrintServerMessage('item ' + PARAMETER1 + ' ' + PARAMETER2 + ' [' + PARAMETER3 + "
                        "'] [' + PARAMETER4 + '] ' + PARAMETER5); end.");
    shard_.Write("scripts/skill/stealing.pas",
                 uses + "begin PrintServerMessage('stealing ' + PARAMETER1 + ' ' + PARAMETER2 + ' ' + PARAMETER3 + "
                        "' ' + PARAMETER4 + ' ' + PARAMETER5); end.");
    for (MapFile file : kMapFiles) {
      ASSERT_FALSE(shard_.server().SetMapFilePath(file, (shard_.home() / "map" / MapFileName(file)).string()));
    }
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  // A logged-in client of the player with that ID, nothing of its login left
  // to read.
  std::unique_ptr<TestClient> LogIn(uint32_t id) {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->Connect("127.0.0.1", shard_.port())) << client->error();
    EXPECT_TRUE(client->Login(id, "pw").ok()) << "player " << id;
    EXPECT_TRUE(client->WaitFor([](const Packet& packet) {
      auto text = testclient::DecodeText(packet);
      return text && text->text.starts_with("Important: Your player ID is");
    })) << "player " << id;
    Settle(*client);
    client->TakeAll();
    return client;
  }

  static uint32_t Index(uint32_t item_id) { return rules::PrimitiveGetObject(OTITEM, item_id); }
  static std::shared_ptr<titem> Item(uint32_t item_id) { return TheWorld().data.ItemAt(Index(item_id)); }
  static std::shared_ptr<tplayer> Player(uint32_t player) { return TheWorld().data.PlayerAt(player); }
  static uint32_t WireId(uint32_t item_id) { return item_id | testclient::kItemIdBit; }

  // Returns once the server has handled everything the client sent before:
  // a walk request with no direction is answered with a refusal and changes
  // nothing.
  static void Settle(TestClient& client) {
    ASSERT_TRUE(client.Send(testclient::BuildWalk(0x7F, 0xEE)));
    ASSERT_TRUE(client.WaitFor([](const Packet& packet) {
      auto refuse = testclient::DecodeWalkRefuse(packet);
      return refuse && refuse->sequence == 0xEE;
    }));
  }

  static void PickUp(TestClient& client, uint32_t item_id, uint16_t amount) {
    ASSERT_TRUE(client.Send(testclient::BuildPickUp(WireId(item_id), amount)));
  }
  static void Drop(TestClient& client, uint32_t item_id, uint16_t x, uint16_t y, uint32_t target) {
    ASSERT_TRUE(client.Send(testclient::BuildDrop(WireId(item_id), x, y, 0, target)));
  }
  static void DropOnGround(TestClient& client, uint32_t item_id, uint16_t x, uint16_t y) {
    Drop(client, item_id, x, y, testclient::kGroundTarget);
  }

  // The packets the client received up to now, once the server has handled
  // what it sent.
  static std::vector<Packet> Answers(TestClient& client) {
    Settle(client);
    return client.TakeAll();
  }

  template <class Decoded>
  static std::vector<Decoded> All(const std::vector<Packet>& packets,
                                  std::optional<Decoded> (*decode)(std::span<const uint8_t>)) {
    std::vector<Decoded> found;
    for (const Packet& packet : packets) {
      if (auto decoded = decode(packet)) found.push_back(*decoded);
    }
    return found;
  }
  static std::vector<std::string> Texts(const std::vector<Packet>& packets) {
    std::vector<std::string> texts;
    for (const testclient::Text& text : All(packets, testclient::DecodeText)) texts.push_back(text.text);
    return texts;
  }
  static size_t DragRefusals(const std::vector<Packet>& packets) {
    return All(packets, testclient::DecodeDragRefused).size();
  }
  // Whether the item was drawn on the ground (put back there) for the client.
  static bool DrawnAt(const std::vector<Packet>& packets, uint32_t item_id, uint16_t x, uint16_t y) {
    for (const testclient::DrawObject& draw : All(packets, testclient::DecodeDrawObject)) {
      if (draw.id == WireId(item_id) && draw.x == x && draw.y == y) return true;
    }
    return false;
  }

  static void WaitForRuns() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (script::TheScriptHost().LiveRuns() != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The console lines the printing scripts wrote, once every run started so
  // far has ended.
  std::vector<std::string> ScriptLines() {
    WaitForRuns();
    std::vector<std::string> lines;
    for (const std::string& line : shard_.Lines()) {
      if (line.starts_with("item ") || line.starts_with("stealing ")) lines.push_back(line);
    }
    return lines;
  }
  bool Printed(const std::string& line) {
    for (const std::string& printed : ScriptLines()) {
      if (printed == line) return true;
    }
    return false;
  }

  RunningShard shard_;
};

}  // namespace veyrune::testing
