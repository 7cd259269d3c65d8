// The bots' accounts: where they stand, and that the server's own loader
// reads the players file the bots wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "accounts.h"
#include "ini/ini.h"
#include "support/temp_dir.h"
#include "world/password.h"
#include "world/world_state_fixture.h"

namespace veyrune::bots {
namespace {

// A set drops repeated coordinates, so a result as large as the input proves that no two bots
// share a tile.
std::set<std::pair<uint16_t, uint16_t>> Distinct(const std::vector<Tile>& tiles) {
  std::set<std::pair<uint16_t, uint16_t>> set;
  for (Tile t : tiles) set.insert({t.x, t.y});
  return set;
}

TEST(PlaceBots, AloneEveryBotOnItsOwnOpenTile) {
  BotArea area;
  for (uint32_t seed : {1u, 2u, 99u}) {
    std::vector<Tile> tiles = PlaceBots(2000, false, seed);
    // ASSERT stops here on a wrong count; the distinct count below says something only when all
    // 2000 tiles are there.
    ASSERT_EQ(tiles.size(), 2000u);
    EXPECT_EQ(Distinct(tiles).size(), 2000u) << "seed " << seed;
    for (Tile t : tiles) ASSERT_TRUE(area.Contains(t)) << t.x << "," << t.y;
  }
  EXPECT_EQ(PlaceBots(50, false, 5), PlaceBots(50, false, 5)) << "a seed gives the same places";
}

TEST(PlaceBots, CrowdsOfAHundredFillTenByTenBlocks) {
  BotArea area;
  std::vector<Tile> tiles = PlaceBots(250, true, 3);
  ASSERT_EQ(tiles.size(), 250u);
  EXPECT_EQ(Distinct(tiles).size(), 250u);
  // 250 bots make groups 0 to 99, 100 to 199 and a last, half-filled one from 200 to 249.
  for (size_t group = 0; group < 3; ++group) {
    auto begin = tiles.begin() + static_cast<std::ptrdiff_t>(group * 100);
    // The end is clamped for the last group: 2 * 100 + 100 is 300, past the 250 tiles, so min
    // gives 250.
    auto end = tiles.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(250, group * 100 + 100));
    auto [min_x, max_x] = std::minmax_element(begin, end, [](Tile a, Tile b) { return a.x < b.x; });
    auto [min_y, max_y] = std::minmax_element(begin, end, [](Tile a, Tile b) { return a.y < b.y; });
    // Within one 10 x 10 block everyone is in everyone's view (16 tiles).
    EXPECT_LE(max_x->x - min_x->x, 9) << "group " << group;
    // The difference of two coordinates is one less than the tiles they span: rows 40 to 49 are
    // ten tiles and differ by 9.
    EXPECT_LE(max_y->y - min_y->y, 9) << "group " << group;
    for (auto it = begin; it != end; ++it) ASSERT_TRUE(area.Contains(*it));
  }
}

TEST(PlaceBots, RefusesMoreBotsThanTheAreaHolds) {
  BotArea small;
  small.radius = 2;  // 25 tiles, the landmarks far away
  small.centre = {100, 100};
  // Exactly full must still work: radius 2 reaches two tiles each way, 5 x 5 = 25, and the 26th
  // bot is the first without a tile.
  EXPECT_EQ(PlaceBots(25, false, 1, small).size(), 25u);
  EXPECT_THROW(PlaceBots(26, false, 1, small), std::invalid_argument);
  EXPECT_THROW(PlaceBots(1, true, 1, small), std::invalid_argument) << "no whole 10 x 10 block fits";
}

TEST(BotNames, NumberAndPasswordRoundTrip) {
  EXPECT_EQ(BotName(17), "Loadbot 17");
  EXPECT_EQ(BotNumber("Loadbot 17"), 17u);
  EXPECT_FALSE(BotNumber("Loadbot"));
  EXPECT_FALSE(BotNumber("Loadbot x"));
  // The number must run to the end of the name, so even a trailing space makes it no bot's name.
  EXPECT_FALSE(BotNumber("Loadbot 17 "));
  EXPECT_FALSE(BotNumber("Ann"));
  // 0x0FFFFFFF is 268435455, the highest ID that PrepareAccounts gives out, as the last test here
  // shows.
  EXPECT_LE(BotPassword(0x0FFFFFFF).size(), 30u) << "fits the login form's password field";
}

class PrepareAccountsTest : public testing::WorldStateTest {
 protected:
  void SetUp() override {
    WorldStateTest::SetUp();
    // Ann stands for an ordinary player who must survive a preparation, Loadbot 1 for a bot left
    // over from an earlier one.
    Write("players.ini",
          "[Player 5]\r\nName=Ann\r\nPassword=annspw\r\nX=10\r\nY=20\r\nLevel=3\r\n"
          "[Player 9]\r\nName=Loadbot 1\r\nPassword=old\r\nX=600\r\nY=600\r\n");
    // Players, NPCs and items share one range of IDs, so the highest here, not the highest
    // player's 9, decides where new bots start.
    Write("npcs.ini", "[NPC 300]\r\nName=Guard\r\nX=1\r\nY=1\r\n");
    Write("items.ini", "[Item 120]\r\nGraphic=3821\r\nX=2\r\nY=2\r\n");
  }
};

TEST_F(PrepareAccountsTest, NewBotsTakeFreshIdsAndReplaceTheOldOnes) {
  std::vector<BotAccount> bots = PrepareAccounts(home.path(), 250, true, 3);
  ASSERT_EQ(bots.size(), 250u);
  for (uint32_t k = 0; k < 250; ++k) {
    // k counts from 0 while bot numbers count from 1: the first bot is Loadbot 1 with ID 301, the
    // last Loadbot 250 with ID 550.
    EXPECT_EQ(bots[k].id, 301 + k) << "above the NPC's 300, the highest ID of the three files";
    EXPECT_EQ(bots[k].name, BotName(k + 1));
  }

  IniDocument players = IniDocument::Parse(Read("players.ini"));
  // Ann and the 250 new bots; 252 would mean that the old Loadbot 1 was kept.
  ASSERT_EQ(players.SectionCount(), 251u);
  EXPECT_EQ(players.SectionName(0), "Player 5");
  EXPECT_EQ(players.ReadString("Player 5", "Password"), "annspw");
  EXPECT_EQ(players.ReadInteger("Player 5", "Level", 0), 3);
  EXPECT_FALSE(players.FindSection("Player 9")) << "the earlier bot is gone";

  // The keys in the order the server writes them.
  IniSection first = *players.OpenSection("Player 301");
  std::vector<std::string> keys;
  for (const IniEntry& e : first.entries()) keys.emplace_back(e.key);
  const std::vector<std::string> expected = {
      "Name", "Password", "Real Name", "Homepage", "E-Mail Address", "PC Information", "X", "Y", "Z", "Facing",
      "Graphic", "Criminal", "Sex", "Dead", "Privileged", "Hidden", "War", "Strength", "Dexterity", "Intelligence",
      "Hits", "Mana", "Fatigue", "Magic Defense", "Battle Defense", "Stealing", "Hiding", "First Aid", "Detect Trap",
      "Peek", "Magic", "Melee", "Ranged Weapons", "Level", "Experience", "Equipped item count", "CProp count"};
  // Comparing whole vectors checks the order too, so a missing, added or moved key fails.
  EXPECT_EQ(keys, expected);

  std::vector<BotAccount> read = ReadBotAccounts(home.path());
  // 250 and not 251: Ann is in the same file but is not read as a bot.
  ASSERT_EQ(read.size(), 250u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].id, bots[k].id);
    EXPECT_EQ(read[k].number, bots[k].number);
    // The password is worked out again from the ID, so what the file holds must be what
    // BotPassword gives for it.
    EXPECT_EQ(read[k].password, BotPassword(bots[k].id));
    EXPECT_EQ(read[k].place, bots[k].place);
  }

  // A second preparation replaces these bots again and keeps Ann.
  std::vector<BotAccount> again = PrepareAccounts(home.path(), 10, false, 4);
  EXPECT_EQ(ReadBotAccounts(home.path()).size(), 10u);
  // Only the lower bound is checked, so the test holds whether or not the IDs of the replaced bots
  // are used again.
  EXPECT_GT(again.front().id, 300u);
  EXPECT_TRUE(IniDocument::Parse(Read("players.ini")).FindSection("Player 5"));
}

// The bots must be in the players file before Load, as the world is filled from it. 120 bots in
// crowds make one full block and a second with 20.
TEST_F(PrepareAccountsTest, TheServerLoadsTheBotsWhereTheyWerePlacedWithTheirPasswords) {
  std::vector<BotAccount> bots = PrepareAccounts(home.path(), 120, true, 8);
  ASSERT_TRUE(Load());
  for (const BotAccount& bot : bots) {
    auto index = world->data.PlayerIdMap().Find(bot.id);
    // ASSERT, because the index is dereferenced on the next line and an ID that was not loaded has
    // none.
    ASSERT_TRUE(index) << bot.name;
    auto player = world->data.PlayerAt(*index);
    EXPECT_EQ(player->Name(), bot.name);
    EXPECT_EQ(player->X(), bot.place.x);
    EXPECT_EQ(player->Y(), bot.place.y);
    EXPECT_EQ(player->Level(), 1);
    EXPECT_TRUE(CheckPassword(bot.password, player->Password())) << bot.name;
    // Shows that CheckPassword can fail, without which the check above would prove nothing.
    EXPECT_FALSE(CheckPassword("wrong", player->Password()));
  }
  // Ann's own password must still work after the bots were written into her file.
  auto ann = world->data.PlayerIdMap().Find(5);
  ASSERT_TRUE(ann);
  EXPECT_TRUE(CheckPassword("annspw", world->data.PlayerAt(*ann)->Password()));
}

TEST(PrepareAccounts, RefusesAFolderThatIsNoShard) {
  testing::TempDir empty;
  // One bot is a request the default area can meet, so the throw comes from the folder.
  EXPECT_THROW(PrepareAccounts(empty.path(), 1, false, 1), std::runtime_error);
  EXPECT_THROW(ReadBotAccounts(empty.path()), std::runtime_error);
}

TEST(PrepareAccounts, RefusesWhenTheIdsWouldRunOut) {
  testing::TempDir home;
  // An ofstream makes no folders, so data has to exist before items.ini is opened.
  std::filesystem::create_directory(home.path() / "data");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // PrepareAccounts reads it.
  std::ofstream(home.path() / "data" / "items.ini") << "[Item 268435450]\r\nX=1\r\n";
  // New IDs start at 268435451. Six bots would need 268435456, one above the highest ID
  // 0x0FFFFFFF; five end exactly on it. With only items.ini in data, the second call also shows
  // that the players and NPC files may be absent.
  EXPECT_THROW(PrepareAccounts(home.path(), 6, false, 1), std::runtime_error);
  EXPECT_NO_THROW(PrepareAccounts(home.path(), 5, false, 1));
}

}  // namespace
}  // namespace veyrune::bots
