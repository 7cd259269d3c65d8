// Walking through a started server over TCP, on the demo map (its places
// are listed in tools/mkmap/README.md). Each test writes its own world
// files: players are listed in ID order from 1, so a player's ID is also
// his index in the player table (and likewise for NPCs and items).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune {
namespace {

using namespace testclient;

constexpr uint8_t kNorth = 0;
constexpr uint8_t kEast = 2;
constexpr uint8_t kSouth = 4;
constexpr uint8_t kWest = 6;
constexpr uint8_t kEverywhere = 9;  // an item's Walkable: from every direction
constexpr uint8_t kNowhere = 8;     // from no direction

struct Place {
  uint16_t x = 0;
  uint16_t y = 0;
  int8_t z = 0;
  bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Place& place) {
  return out << "(" << place.x << ", " << place.y << ", " << int{place.z} << ")";
}

// A player, NPC or item of the world files; `extra` holds further
// "Key=value" lines of its section.
struct Entry {
  Place at;
  uint8_t facing = kSouth;  // an item's Walkable
  std::string extra;
};

// One world-file section per entry, "<kind> <ID>" with IDs counted from
// `first_id`: the entry's place, `facing_key` set to its `facing`, the lines
// every entry of the kind has, then its own.
std::string Sections(const std::string& kind, const std::vector<Entry>& entries, uint32_t first_id,
                     const std::string& facing_key, const std::string& common) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const std::string id = std::to_string(first_id + i);
    text += "[" + kind + " " + id + "]\r\nX=" + std::to_string(entry.at.x) + "\r\nY=" + std::to_string(entry.at.y) +
            "\r\nZ=" + std::to_string(entry.at.z) + "\r\n" + facing_key + "=" + std::to_string(entry.facing) +
            "\r\nName=" + kind + " " + id + "\r\n" + common + entry.extra;
  }
  return text;
}

std::string PlayersIni(const std::vector<Entry>& players) {
  return Sections("Player", players, 1, "Facing", "Password=pw\r\nGraphic=0\r\nStrength=50\r\nHits=50\r\nLevel=1\r\n");
}

std::string NpcsIni(const std::vector<Entry>& npcs, uint32_t first_id) {
  return Sections("NPC", npcs, first_id, "Facing", "Graphic=207\r\n");
}

std::string ItemsIni(const std::vector<Entry>& items, uint32_t first_id) {
  return Sections("Item", items, first_id, "Walkable", "Graphic=3821\r\n");
}

const std::string kUses = "uses Basic, Vrel, PrimitiveVrel;\r\n";

// The server's answer to one walk request: the accept, or the refusal with
// where it puts the character back.
struct WalkAnswer {
  bool accepted = false;
  WalkRefuse refusal;
};

class WalkTest : public ::testing::Test {
 protected:
  // IDs of NPCs and items, after those of the players.
  static constexpr uint32_t kFirstNpcId = 100;
  static constexpr uint32_t kFirstItemId = 200;

  // Starts the server on these world files, with an "onwalk" script and an
  // item script "trap" that report their parameters on the console.
  void Start(const std::vector<Entry>& players, const std::vector<Entry>& npcs = {},
             const std::vector<Entry>& items = {}) {
    shard_.Write("scripts/global.pas", "{ nothing shared }\n");
    shard_.Write("data/players.ini", PlayersIni(players));
    shard_.Write("data/npcs.ini", NpcsIni(npcs, kFirstNpcId));
    shard_.Write("data/items.ini", ItemsIni(items, kFirstItemId));
    shard_.Write("scripts/misc/onwalk.pas",
                 kUses + "begin PrintServerMessage('onwalk ' + PARAMETER1 + ' ' + PARAMETER2 + ' ' + PARAMETER3 + "
                         "' ' + PARAMETER4); end.");
    shard_.Write("scripts/item/trap.pas",
                 kUses + "begin PrintServerMessage('walked on ' + PARAMETER1 + ' ' + PARAMETER2 + ' ' + "
                         "PARAMETER3 + ' [' + PARAMETER4 + '] ' + PARAMETER5); end.");
    if (!shard_.Start()) {
      std::string console;
      for (const std::string& line : shard_.Lines()) console += line + "\n";
      FAIL() << "the server did not start:\n" << console;
    }
  }

  // A logged-in client of the player with that ID, with nothing of its
  // login left to read.
  std::unique_ptr<TestClient> LogIn(uint32_t id) {
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->Connect("127.0.0.1", shard_.port())) << client->error();
    EXPECT_TRUE(client->Login(id, "pw").ok()) << "player " << id;
    // The greeting that names the player's ID is the last packet of a login.
    EXPECT_TRUE(client->WaitFor([](const Packet& packet) {
      auto text = DecodeText(packet);
      return text && text->text.starts_with("Important: Your player ID is");
    })) << "player " << id;
    client->TakeAll();
    return client;
  }

  static std::optional<WalkAnswer> Walk(TestClient& client, uint8_t direction, uint8_t sequence) {
    if (!client.Send(BuildWalk(direction, sequence))) return std::nullopt;
    std::optional<Packet> answer = client.WaitFor([&](const Packet& packet) {
      if (auto accept = DecodeWalkAccept(packet)) return accept->sequence == sequence;
      if (auto refuse = DecodeWalkRefuse(packet)) return refuse->sequence == sequence;
      return false;
    });
    if (!answer) return std::nullopt;
    if (answer->type == kWalkAcceptType) return WalkAnswer{true, {}};
    return WalkAnswer{false, *DecodeWalkRefuse(*answer)};
  }

  // Returns once the server has finished handling every request the client
  // sent before: a byte that is no direction is answered and changes nothing.
  static void Settle(TestClient& client) {
    std::optional<WalkAnswer> answer = Walk(client, 0x7F, 0xEE);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->accepted);
  }

  // The next draw-object packet of the object with that wire ID that
  // satisfies `match`.
  static std::optional<DrawObject> WaitForDraw(TestClient& client, uint32_t id,
                                               const std::function<bool(const DrawObject&)>& match =
                                                   [](const DrawObject&) { return true; }) {
    std::optional<Packet> packet = client.WaitFor([&](const Packet& p) {
      auto draw = DecodeDrawObject(p);
      return draw && draw->id == id && match(*draw);
    });
    if (!packet) return std::nullopt;
    return DecodeDrawObject(*packet);
  }

  static bool WaitForRemove(TestClient& client, uint32_t id) {
    return client
        .WaitFor([&](const Packet& p) {
          auto remove = DecodeRemoveObject(p);
          return remove && remove->id == id;
        })
        .has_value();
  }

  static Place PlaceOf(uint32_t player) {
    std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
    return {record->X(), record->Y(), record->Z()};
  }

  // How often the player grid lists the player at a tile.
  static size_t GridEntries(uint32_t player, Place at) {
    std::vector<uint32_t> cell = TheWorld().grids.players.GridCell(at.x, at.y);
    return static_cast<size_t>(std::count(cell.begin(), cell.end(), player));
  }

  std::vector<std::string> LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : shard_.Lines()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  testing::RunningShard shard_;
};

// Where a step from a place in a direction ends, by the terrain and statics
// alone: `arrival` is where the step arrives, none when it is refused.
struct TerrainCase {
  const char* what;
  Place from;
  uint8_t direction;
  std::optional<Place> arrival;
};

TEST_F(WalkTest, TheTerrainAndTheStaticsDecideWhereAStepArrives) {
  const TerrainCase cases[] = {
      {"onto free grass", {554, 578}, kSouth, Place{554, 579}},
      {"running moves one tile too", {556, 578}, kSouth | kRunningFlag, Place{556, 579}},
      {"into the lake", {554, 576}, kNorth, std::nullopt},
      {"into the rocks", {552, 579}, kWest, std::nullopt},
      {"onto the ramp, 5 up", {559, 577}, kEast, Place{560, 577, 5}},
      {"onto the cliff, 6 up", {559, 581}, kEast, std::nullopt},
      {"into the house's north wall", {554, 584}, kSouth, std::nullopt},
      {"through the doorway", {555, 584}, kSouth, Place{555, 585}},
      {"onto the first stair", {560, 586}, kEast, Place{561, 586, 5}},
      {"from the top stair onto the platform", {563, 586, 15}, kEast, Place{564, 586, 15}},
      {"into a pillar", {546, 585}, kSouth, std::nullopt},
      {"between two pillars", {547, 585}, kSouth, Place{547, 586}},
      {"onto the low fence, which stands below the arrival", {562, 589}, kEast, Place{563, 589, 3}},
      {"off the map to the west", {0, 10}, kWest, std::nullopt},
      {"off the map to the north", {10, 0}, kNorth, std::nullopt},
      {"off the map to the south-east", {1023, 1023}, 3, std::nullopt},
  };
  std::vector<Entry> players;
  for (const TerrainCase& c : cases) players.push_back({c.from, static_cast<uint8_t>(c.direction & 7), ""});
  Start(players);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const TerrainCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const uint32_t index = static_cast<uint32_t>(i + 1);
    auto client = LogIn(index);
    std::optional<WalkAnswer> answer = Walk(*client, c.direction, static_cast<uint8_t>(i));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->accepted, c.arrival.has_value());
    const Place now = c.arrival.value_or(c.from);
    EXPECT_EQ(PlaceOf(index), now);
    EXPECT_EQ(GridEntries(index, now), 1u);
    if (c.arrival) {
      EXPECT_EQ(GridEntries(index, c.from), 0u);
    } else {
      const WalkRefuse& back = answer->refusal;
      EXPECT_EQ((Place{back.x, back.y, back.z}), c.from);
      EXPECT_EQ(back.facing, c.direction & 7);
    }
  }
}

// What stands on the tile south of a walker, and whether he may step there.
struct BlockerCase {
  const char* what;
  enum Kind { kOnlinePlayer, kOfflinePlayer, kNpc, kItem } kind;
  int8_t z = 0;
  uint8_t walkable = kEverywhere;  // items
  bool passes = false;
};

TEST_F(WalkTest, CharactersAndItemsAtTheArrivalHeightBlockTheStep) {
  const BlockerCase cases[] = {
      {"an online player", BlockerCase::kOnlinePlayer, 0, 0, false},
      {"an offline player", BlockerCase::kOfflinePlayer, 0, 0, true},
      {"an NPC", BlockerCase::kNpc, 0, 0, false},
      {"an NPC standing higher", BlockerCase::kNpc, 10, 0, true},
      {"an item walkable from every direction", BlockerCase::kItem, 0, kEverywhere, true},
      {"an item walkable from no direction", BlockerCase::kItem, 0, kNowhere, false},
      {"an item walkable southwards", BlockerCase::kItem, 0, kSouth, true},
      {"an item walkable eastwards", BlockerCase::kItem, 0, kEast, false},
      {"an unwalkable item standing higher", BlockerCase::kItem, 10, kNowhere, true},
  };
  // Walkers first (IDs 1 to n), then the blocking players, in a row of free
  // grass south of the lake's block.
  std::vector<Entry> players;
  std::vector<Entry> blocking_players;
  std::vector<Entry> npcs;
  std::vector<Entry> items;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BlockerCase& c = cases[i];
    const uint16_t x = static_cast<uint16_t>(600 + 2 * i);
    players.push_back({{x, 600}, kSouth, ""});
    const Entry blocker{{x, 601, c.z}, c.walkable, c.kind == BlockerCase::kItem ? "Script name=trap\r\n" : ""};
    switch (c.kind) {
      case BlockerCase::kOnlinePlayer:
      case BlockerCase::kOfflinePlayer: blocking_players.push_back(blocker); break;
      case BlockerCase::kNpc: npcs.push_back(blocker); break;
      case BlockerCase::kItem: items.push_back(blocker); break;
    }
  }
  players.insert(players.end(), blocking_players.begin(), blocking_players.end());
  Start(players, npcs, items);
  // The first blocking player is the online one.
  auto online_blocker = LogIn(static_cast<uint32_t>(std::size(cases) + 1));

  std::vector<std::string> expected_events;
  uint32_t item_index = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BlockerCase& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.kind == BlockerCase::kItem) ++item_index;
    const uint32_t walker = static_cast<uint32_t>(i + 1);
    auto client = LogIn(walker);
    std::optional<WalkAnswer> answer = Walk(*client, kSouth, 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->accepted, c.passes);
    const Place from{static_cast<uint16_t>(600 + 2 * i), 600};
    EXPECT_EQ(PlaceOf(walker), (c.passes ? Place{from.x, 601} : from));
    if (c.passes) {
      ASSERT_TRUE(shard_.WaitForLine("onwalk " + std::to_string(walker) + " " + std::to_string(from.x) + " 600 0"));
    }
    // An item at the arrival height that lets the walker through is walked on.
    if (c.kind == BlockerCase::kItem && c.passes && c.z == 0) {
      expected_events.push_back("walked on " + std::to_string(item_index) + " 14 2 [] " + std::to_string(walker));
    }
  }
  for (const std::string& line : expected_events) EXPECT_TRUE(shard_.WaitForLine(line)) << line;
  // Script runs end in any order.
  std::vector<std::string> events = LinesStartingWith("walked on ");
  std::sort(events.begin(), events.end());
  std::sort(expected_events.begin(), expected_events.end());
  EXPECT_EQ(events, expected_events);
}

TEST_F(WalkTest, ADirectionOtherThanTheFacingTurnsWithoutAStep) {
  Start({{{554, 578}, kSouth, ""}, {{556, 578}, kSouth, ""}});
  auto walker = LogIn(1);
  auto watcher = LogIn(2);

  std::optional<WalkAnswer> turn = Walk(*walker, kEast, 7);
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn->accepted);
  EXPECT_EQ(PlaceOf(1), (Place{554, 578}));
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Facing(), kEast);
  std::optional<DrawObject> seen = WaitForDraw(*watcher, 1, [](const DrawObject& d) { return d.facing == kEast; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->x, 554);
  EXPECT_EQ(seen->y, 578);

  // Facing east, the same request is a step.
  std::optional<WalkAnswer> step = Walk(*walker, kEast, 8);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->accepted);
  EXPECT_EQ(PlaceOf(1), (Place{555, 578}));
  seen = WaitForDraw(*watcher, 1, [](const DrawObject& d) { return d.x == 555; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->y, 578);
  EXPECT_EQ(seen->facing, kEast);

  // Only the step started "onwalk".
  ASSERT_TRUE(shard_.WaitForLine("onwalk 1 554 578 0"));
  EXPECT_EQ(LinesStartingWith("onwalk ").size(), 1u);
}

TEST_F(WalkTest, OnwalkGetsTheOldPositionAndRefusedStepsStartNothing) {
  // Standing below the ground: the step rises onto the grass.
  Start({{{552, 578, -5}, kWest, ""}});
  auto walker = LogIn(1);

  std::optional<WalkAnswer> into_rock = Walk(*walker, kWest, 1);
  ASSERT_TRUE(into_rock);
  EXPECT_FALSE(into_rock->accepted);
  EXPECT_EQ(into_rock->refusal.z, -5);
  ASSERT_TRUE(Walk(*walker, kSouth, 2));
  std::optional<WalkAnswer> step = Walk(*walker, kSouth, 3);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->accepted);
  EXPECT_EQ(PlaceOf(1), (Place{552, 579, 0}));

  ASSERT_TRUE(shard_.WaitForLine("onwalk 1 552 578 -5"));
  EXPECT_EQ(LinesStartingWith("onwalk ").size(), 1u);
}

TEST_F(WalkTest, AByteThatIsNoDirectionIsRefusedWhereTheCharacterStands) {
  Start({{{554, 578}, kSouth, ""}});
  auto walker = LogIn(1);
  uint8_t sequence = 0;
  for (uint8_t direction : {uint8_t{8}, uint8_t{0x7F}, uint8_t{0x88}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int{direction});
    std::optional<WalkAnswer> answer = Walk(*walker, direction, ++sequence);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->accepted);
    EXPECT_EQ((Place{answer->refusal.x, answer->refusal.y, answer->refusal.z}), (Place{554, 578}));
    EXPECT_EQ(answer->refusal.facing, kSouth);
    EXPECT_EQ(TheWorld().data.PlayerAt(1)->Facing(), kSouth);
  }
  // The connection goes on as before.
  std::optional<WalkAnswer> step = Walk(*walker, kSouth, ++sequence);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->accepted);
}

// A walker going south until a player, an NPC and an item 18 rows further
// south come into view, then back north until they leave it. A hidden
// player beside them is shown only to a privileged walker.
class WalkViewTest : public WalkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WalkViewTest, WhatComesIntoViewIsDrawnAndWhatLeavesIsRemoved) {
  const bool privileged = GetParam();
  constexpr uint32_t kItemWireId = kFirstItemId | kItemIdBit;
  Start({{{552, 577}, kSouth, privileged ? "Privileged=1\r\n" : ""},
         {{552, 595}, kSouth, ""},
         {{550, 595}, kSouth, "Hidden=1\r\n"}},
        {{{553, 595}, kSouth, ""}}, {{{551, 595}, kEverywhere, ""}});
  auto walker = LogIn(1);
  auto watcher = LogIn(2);
  auto hidden = LogIn(3);

  // 17 rows apart: out of view.
  ASSERT_TRUE(Walk(*walker, kSouth, 1));
  // 16 rows apart: in view for both.
  std::optional<WalkAnswer> into_view = Walk(*walker, kSouth, 2);
  ASSERT_TRUE(into_view);
  ASSERT_TRUE(into_view->accepted);
  std::optional<DrawObject> walker_seen = WaitForDraw(*watcher, 1);
  ASSERT_TRUE(walker_seen);
  EXPECT_EQ(walker_seen->y, 579) << "drawn before it came into view";
  EXPECT_EQ(walker_seen->facing, kSouth) << "not drawn when it came into view";
  std::optional<DrawObject> watcher_seen = WaitForDraw(*walker, 2);
  ASSERT_TRUE(watcher_seen);
  EXPECT_EQ(watcher_seen->y, 595);
  EXPECT_TRUE(WaitForDraw(*walker, kFirstNpcId));
  EXPECT_TRUE(WaitForDraw(*walker, kItemWireId));

  // A turn in view is shown to the watcher.
  ASSERT_TRUE(Walk(*walker, kNorth, 3));
  EXPECT_TRUE(WaitForDraw(*watcher, 1, [](const DrawObject& d) { return d.facing == kNorth && d.y == 579; }));

  // Back to 17 rows: each forgets the other, the walker the NPC and the item.
  ASSERT_TRUE(Walk(*walker, kNorth, 4));
  EXPECT_TRUE(WaitForRemove(*watcher, 1));
  EXPECT_TRUE(WaitForRemove(*walker, 2));
  EXPECT_TRUE(WaitForRemove(*walker, kFirstNpcId));
  EXPECT_TRUE(WaitForRemove(*walker, kItemWireId));

  // Everything for the walker came before those removals.
  bool hidden_drawn = false;
  for (const Packet& packet : walker->TakeAll()) {
    if (auto draw = DecodeDrawObject(packet)) hidden_drawn = hidden_drawn || draw->id == 3;
  }
  EXPECT_EQ(hidden_drawn, privileged);
  EXPECT_FALSE(TheWorld().data.PlayerAt(1)->KnownPlayersContains(2));
  EXPECT_FALSE(TheWorld().data.PlayerAt(1)->KnownItemsContains(1));
}

INSTANTIATE_TEST_SUITE_P(Walkers, WalkViewTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Privileged" : "Ordinary"; });

TEST_F(WalkTest, AHeldItemLeftMoreThanThreeTilesBehindDropsFromTheCursor) {
  Start({{{554, 578}, kSouth, ""}}, {}, {{{554, 577}, kEverywhere, ""}});
  auto walker = LogIn(1);
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(1);
  std::shared_ptr<titem> coin = TheWorld().data.ItemAt(1);
  player->SetDragging(1);
  player->SetDraggedItem(1);
  player->SetDraggedAmount(1);
  coin->SetDraggedBy(1);
  coin->SetBeingDragged(1);

  // Two and then three tiles away the hold stays.
  ASSERT_TRUE(Walk(*walker, kSouth, 1));
  ASSERT_TRUE(Walk(*walker, kSouth, 2));
  EXPECT_EQ(player->Dragging(), 1);
  // Four tiles away it goes.
  ASSERT_TRUE(Walk(*walker, kSouth, 3));
  std::optional<Packet> refused = walker->WaitForType(kDragRefusedType);
  ASSERT_TRUE(refused);
  Settle(*walker);
  EXPECT_EQ(player->Dragging(), 0);
  EXPECT_EQ(player->DraggedItem(), 0u);
  EXPECT_EQ(player->DraggedAmount(), 0);
  EXPECT_EQ(coin->BeingDragged(), 0);
  EXPECT_EQ(coin->DraggedBy(), 0u);
  // Only that step sent it.
  std::vector<Packet> others;
  for (const Packet& packet : walker->TakeAll()) {
    if (packet.type == kDragRefusedType) others.push_back(packet);
  }
  EXPECT_TRUE(others.empty());
}

TEST_F(WalkTest, AnOpenChestOnTheGroundIsRedrawnAfterAStep) {
  Start({{{554, 578}, kSouth, ""}}, {}, {{{556, 578}, kEverywhere, "Container=1\r\nGump=60\r\n"}});
  auto walker = LogIn(1);
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(1);
  player->SetOpenContainers({1});

  ASSERT_TRUE(Walk(*walker, kSouth, 1));
  constexpr uint32_t kChestWireId = kFirstItemId | kItemIdBit;
  ASSERT_TRUE(WaitForRemove(*walker, kChestWireId));
  std::optional<DrawObject> chest = WaitForDraw(*walker, kChestWireId);
  ASSERT_TRUE(chest);
  EXPECT_EQ(chest->x, 556);
  Settle(*walker);
  EXPECT_TRUE(player->KnownItemsContains(1));
}

}  // namespace
}  // namespace veyrune
