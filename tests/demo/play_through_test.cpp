// The demo world played through: a new player finds her starting gear,
// picks up gold, opens the house, buys a sword and wields it, hunts the
// rabbit, uses the notice board, drinks a potion, dies at a warden's hands
// and lives again, and finds everything where she left it after logging
// out and in, and after a save and a restart of the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "demo_world.h"
#include "mapmaker.h"

namespace veyrune::testing {
namespace {

using namespace testclient;
using namespace std::chrono_literals;
namespace tiles = mapmaker::tiles;

// The demo's item and NPC types.
constexpr uint32_t kBackpack = 1, kGold = 2, kSword = 3, kDoor = 5, kChest = 6, kPotion = 8, kPants = 9,
                   kBoard = 10, kCorpse = 12;
constexpr uint32_t kGuard = 1, kRabbit = 2, kMerchant = 3;
constexpr int kGateX = 554, kGateY = 576;

uint32_t Wire(const titem& item) { return item.ID() | kItemIdBit; }

// What a double click on a container shows: its contents packet.
std::optional<ContainerContents> OpenedContents(TestClient& client) {
  auto packet = client.WaitForType(kContainerContentsType);
  return packet ? DecodeContainerContents(*packet) : std::nullopt;
}

bool Shows(const ContainerContents& contents, uint16_t graphic, uint16_t amount) {
  return std::any_of(contents.items.begin(), contents.items.end(),
                     [&](const ContainerItem& item) { return item.graphic == graphic && item.amount == amount; });
}

class PlayThroughTest : public DemoWorldTest {
 protected:
  // Her gear as she left it: what she wears and what her backpack holds.
  struct Gear {
    std::vector<uint32_t> worn;
    std::vector<uint32_t> carried;
    uint32_t gold = 0;
    uint16_t x = 0, y = 0;
    bool operator==(const Gear&) const = default;
  };
  Gear GearOf(const Hero& hero) {
    Gear gear{WornTypes(hero), {}, 0, PlayerOf(hero)->X(), PlayerOf(hero)->Y()};
    if (auto backpack = Worn(hero, kBackpack)) {
      gear.carried = ContentTypes(*backpack);
      gear.gold = GoldIn(*backpack);
    }
    return gear;
  }

  // After a login: the greeting, and the gear the client is shown.
  void ExpectWelcomeAndGear(Hero& hero, const Gear& left) {
    AwaitText(hero, "Welcome to Kestrimar, " + hero.name + "!");
    EXPECT_EQ(GearOf(hero), left);
    std::vector<uint16_t> shown;
    for (const Packet& packet : hero.client->TakeAll()) {
      auto equip = DecodeEquip(packet);
      if (equip && equip->holder_id == hero.id) shown.push_back(equip->graphic);
    }
    for (uint16_t graphic : {tiles::kBackpack, tiles::kPants, tiles::kSword}) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), graphic), shown.end()) << "graphic " << graphic;
    }
  }

  // Picks the item up and puts it into the container at its default place.
  void PutInto(Hero& hero, const titem& item, const titem& container) {
    ASSERT_TRUE(hero.client->Send(BuildPickUp(Wire(item), item.Amount())));
    ASSERT_TRUE(hero.client->Send(BuildDrop(Wire(item), kDefaultInsertPosition, kDefaultInsertPosition, 0, Wire(container))));
  }

  // Waits until `done` holds, for what scripts finish in their own time.
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(PlayThroughTest, ANewPlayerPlaysTheDemoWorldThrough) {
  ASSERT_TRUE(Start()) << shard_.Transcript();
  EXPECT_TRUE(shard_.WaitForLine([](const std::string& line) {
    return line.find("Kestrimar: the town guard, the merchant, a rabbit, the house with its chest and the notice "
                     "board are in place.") != std::string::npos;
  })) << shard_.Transcript();

  // A new character: greeted, in pants, with a backpack holding 100 gold.
  Hero ann{.name = "Ann", .password = "secret"};
  ASSERT_NO_FATAL_FAILURE(Create(ann));
  AwaitText(ann, "Welcome to Kestrimar, Ann! Type #help for the commands.");
  // The "oncreate" script dresses her while the login goes on without
  // waiting for it; its last line says it is done.
  EXPECT_TRUE(shard_.WaitForLine([](const std::string& line) {
    return line.find("Kestrimar: a new character came into the world") != std::string::npos;
  })) << shard_.Transcript();
  EXPECT_EQ(WornTypes(ann), (std::vector<uint32_t>{kBackpack, kPants})) << shard_.Transcript();
  auto backpack = Worn(ann, kBackpack);
  ASSERT_TRUE(backpack);
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*backpack))));
  auto contents = OpenedContents(*ann.client);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(Shows(*contents, tiles::kGold, 100));

  Say(ann, "#help");
  AwaitText(ann, "Commands of Kestrimar: #help, #where, #who, #emote;");
  Say(ann, "#go 1 1");
  AwaitText(ann, "Only privileged players may use #go.");

  // The guard walks his round and answers who speaks near him.
  auto guard = NpcOfType(kGuard);
  ASSERT_TRUE(guard);
  const int guard_x = guard->X(), guard_y = guard->Y();
  EXPECT_TRUE(Eventually([&] { return guard->X() != guard_x || guard->Y() != guard_y; })) << "the guard stands still";
  Say(ann, "Hello, guard!");
  AwaitText(ann, "Well met, Ann. Keep the peace!");

  // The coins in the grass go into her backpack.
  auto ground_gold = ItemsOfType(kGold);
  ground_gold.erase(std::remove_if(ground_gold.begin(), ground_gold.end(),
                                   [](const auto& item) { return item->Contained() != 0; }),
                    ground_gold.end());
  ASSERT_EQ(ground_gold.size(), 1u);
  ASSERT_TRUE(WalkNear(ann, [&] { return std::pair<int, int>{ground_gold[0]->X(), ground_gold[0]->Y()}; }, 1));
  ASSERT_NO_FATAL_FAILURE(PutInto(ann, *ground_gold[0], *backpack));
  EXPECT_TRUE(Eventually([&] { return GoldIn(*backpack) == 125; })) << GoldIn(*backpack);

  // The house door is shut; a double click opens it, and she walks in and
  // opens the chest, which holds a healing potion.
  auto door = ItemsOfType(kDoor).at(0);
  ASSERT_TRUE(WalkTo(ann, 555, 584));
  EXPECT_FALSE(Step(ann, 4)) << "walked through the closed door";
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*door))));
  ASSERT_TRUE(ann.client->WaitForType(kSoundEffectType));
  EXPECT_TRUE(Eventually([&] { return door->Graphic() == tiles::kDoorOpen; }));
  ASSERT_TRUE(Step(ann, 4)) << "the open door still blocks";
  ASSERT_TRUE(WalkTo(ann, 556, 587));
  auto chest = ItemsOfType(kChest).at(0);
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*chest))));
  contents = OpenedContents(*ann.client);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(Shows(*contents, 3852, 1)) << "no potion in the chest";
  auto potion = ItemsOfType(kPotion).at(0);
  ASSERT_NO_FATAL_FAILURE(PutInto(ann, *potion, *backpack));
  EXPECT_TRUE(Eventually([&] { return potion->Contained() == backpack->ID(); }));

  // Out through the doorway again; the merchant sells her a sword for 50
  // gold, and she wields it.
  ASSERT_TRUE(WalkTo(ann, 555, 586));
  ASSERT_TRUE(WalkTo(ann, 555, 583));
  auto merchant = NpcOfType(kMerchant);
  ASSERT_TRUE(merchant);
  ASSERT_TRUE(WalkNear(ann, [&] { return std::pair<int, int>{merchant->X(), merchant->Y()}; }, 2));
  Say(ann, "buy a dragon");
  AwaitText(ann, "I sell a sword (50 gold), a tunic (80 gold), a torch (5 gold).");
  Say(ann, "buy sword");
  AwaitText(ann, "Here is your sword. That makes 50 gold, thank you!");
  EXPECT_EQ(GoldIn(*backpack), 75u);
  auto sword = ItemsOfType(kSword);
  sword.erase(std::remove_if(sword.begin(), sword.end(),
                             [&](const auto& item) { return item->Contained() != backpack->ID(); }),
              sword.end());
  ASSERT_EQ(sword.size(), 1u);
  ASSERT_TRUE(ann.client->Send(BuildPickUp(Wire(*sword[0]), 0)));
  ASSERT_TRUE(ann.client->Send(BuildEquip(Wire(*sword[0]), ann.id)));
  EXPECT_TRUE(Eventually([&] { return Worn(ann, kSword) != nullptr; }));

  // The rabbit runs when struck; she follows it until it lies dead.
  auto rabbit = NpcOfType(kRabbit);
  ASSERT_TRUE(rabbit);
  const auto hunt_ends = std::chrono::steady_clock::now() + 90s;
  int blows = 0;
  // A blow that struck home may take the rabbit's life while she walks on
  // after it: then she stops where she is.
  const auto rabbit_or_here = [&] {
    if (rabbit->Deleted()) return std::pair<int, int>{PlayerOf(ann)->X(), PlayerOf(ann)->Y()};
    return std::pair<int, int>{rabbit->X(), rabbit->Y()};
  };
  while (!rabbit->Deleted() && std::chrono::steady_clock::now() < hunt_ends) {
    if (!WalkNear(ann, rabbit_or_here, 1, 40) || rabbit->Deleted()) continue;
    ASSERT_TRUE(ann.client->Send(BuildAttack(rabbit->ID())));
    if (MaybeText(ann, "You ", 3s)) ++blows;
  }
  ASSERT_TRUE(rabbit->Deleted()) << "the rabbit survived " << blows << " blows";
  // One corpse, however many blows fell while it was dying.
  EXPECT_TRUE(Eventually([&] { return !ItemsOfType(kCorpse).empty(); }));
  EXPECT_EQ(ItemsOfType(kCorpse).size(), 1u);

  // The notice board: a note pinned up is announced, listed and read.
  auto board = ItemsOfType(kBoard).at(0);
  ASSERT_TRUE(WalkNear(ann, [&] { return std::pair<int, int>{board->X(), board->Y()}; }, 2));
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*board))));
  AwaitText(ann, "The notice board of Kestrimar.");
  ASSERT_TRUE(ann.client->Send(BuildBoardPost("Rabbit stew", "Fresh tonight at the gate.")));
  auto header = ann.client->WaitForType(kBoardHeaderType);
  ASSERT_TRUE(header);
  EXPECT_EQ(DecodeBoardHeader(*header)->subject, "Rabbit stew");
  ASSERT_TRUE(ann.client->Send(BuildBoardCommand("read 0")));
  auto post = ann.client->WaitForType(kBoardPostPacketType);
  ASSERT_TRUE(post);
  EXPECT_EQ(DecodeBoardPost(*post)->text, "Fresh tonight at the gate.");
  Record("Ann reads the board: Rabbit stew: Fresh tonight at the gate.");

  // A warden joins; #who lists both, and his privileged #go takes him to her.
  Hero warden{.name = "Warden", .password = "keys"};
  ASSERT_NO_FATAL_FAILURE(Create(warden));
  PlayerOf(warden)->SetPrivileged(1);  // as the operator grants it
  Say(ann, "#who");
  auto who = AwaitText(ann, "2 online: ");
  ASSERT_TRUE(who);
  EXPECT_NE(who->text.find("Ann (" + std::to_string(ann.id) + ")"), std::string::npos) << who->text;
  EXPECT_NE(who->text.find("Warden (" + std::to_string(warden.id) + ")"), std::string::npos) << who->text;
  const int meet_x = PlayerOf(ann)->X() + 1, meet_y = PlayerOf(ann)->Y();
  Say(warden, "#go " + std::to_string(meet_x) + " " + std::to_string(meet_y));
  AwaitText(warden, "You are at " + std::to_string(meet_x) + ", " + std::to_string(meet_y) + ".");
  EXPECT_EQ(PlayerOf(warden)->X(), meet_x);

  // He strikes her down; her backpack lies in her corpse, and she lives
  // again at the gate.
  // The first blow hurts her; she drinks the potion from her backpack.
  ASSERT_TRUE(warden.client->Send(BuildAttack(ann.id)));
  AwaitText(warden, "You hit Ann for ");
  ASSERT_LT(PlayerOf(ann)->Hits(), 50);
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*potion))));
  AwaitText(ann, "You drink the potion and feel better.");
  EXPECT_EQ(PlayerOf(ann)->Hits(), 50);  // up to 20 back, never beyond her strength
  EXPECT_TRUE(Eventually([&] { return potion->Deleted(); }));
  const int fell_x = PlayerOf(ann)->X(), fell_y = PlayerOf(ann)->Y();
  const auto fight_ends = std::chrono::steady_clock::now() + 60s;
  while (PlayerOf(ann)->Dead() == 0 && std::chrono::steady_clock::now() < fight_ends) {
    ASSERT_TRUE(warden.client->Send(BuildAttack(ann.id)));
    AwaitText(warden, "You hit Ann for ");
  }
  AwaitText(ann, "You are dead.");
  EXPECT_TRUE(Eventually([&] { return backpack->Contained() != 0; }));
  auto corpse = ItemWithId(backpack->Contained());
  ASSERT_TRUE(corpse);
  EXPECT_EQ(corpse->ItemType(), kCorpse);
  EXPECT_EQ(Distance(corpse->X(), corpse->Y(), fell_x, fell_y), 0);
  AwaitText(ann, "You live again.", 20s);
  EXPECT_EQ(PlayerOf(ann)->Dead(), 0);
  EXPECT_EQ(PlayerOf(ann)->X(), kGateX);
  EXPECT_EQ(PlayerOf(ann)->Y(), kGateY);

  // She goes back to her corpse and takes her backpack on again.
  ASSERT_TRUE(WalkNear(ann, [&] { return std::pair<int, int>{corpse->X(), corpse->Y()}; }, 1));
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*corpse))));
  contents = OpenedContents(*ann.client);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(Shows(*contents, tiles::kBackpack, 0) || Shows(*contents, tiles::kBackpack, 1));
  ASSERT_TRUE(ann.client->Send(BuildPickUp(Wire(*backpack), 0)));
  ASSERT_TRUE(ann.client->Send(BuildEquip(Wire(*backpack), ann.id)));
  EXPECT_TRUE(Eventually([&] { return Worn(ann, kBackpack) != nullptr; }));
  const Gear left = GearOf(ann);
  EXPECT_EQ(left.worn, (std::vector<uint32_t>{kBackpack, kSword, kPants}));
  EXPECT_EQ(std::count(left.carried.begin(), left.carried.end(), kPotion), 0);
  EXPECT_EQ(left.gold, 75u);

  // Out and in again: everything where she left it.
  ASSERT_NO_FATAL_FAILURE(LogOut(ann));
  ASSERT_NO_FATAL_FAILURE(LogIn(ann));
  ExpectWelcomeAndGear(ann, left);

  // The warden saves the world; the server stops and starts again.
  Say(warden, "#save");
  AwaitText(warden, "The world is saved.");
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_NO_FATAL_FAILURE(LogIn(ann));
  ExpectWelcomeAndGear(ann, left);
  EXPECT_TRUE(NpcOfType(kGuard) && NpcOfType(kMerchant) && !NpcOfType(kRabbit)) << "the world was placed again";
  EXPECT_EQ(ItemsOfType(kDoor).at(0)->Graphic(), tiles::kDoorOpen);
  // The door the world kept open closes on a double click, back in its
  // doorway.
  auto door_now = ItemsOfType(kDoor).at(0);
  ASSERT_TRUE(WalkNear(ann, [&] { return std::pair<int, int>{door_now->X(), door_now->Y()}; }, 2));
  ASSERT_TRUE(ann.client->Send(BuildDoubleClick(Wire(*door_now))));
  EXPECT_TRUE(Eventually([&] { return door_now->Graphic() == tiles::kDoorClosed; }));
  EXPECT_EQ(door_now->X(), 555);
  EXPECT_EQ(door_now->Y(), 585);
  ASSERT_TRUE(ann.client->Send(BuildBoardCommand("list")));
  header = ann.client->WaitForType(kBoardHeaderType);
  ASSERT_TRUE(header);
  EXPECT_EQ(DecodeBoardHeader(*header)->subject, "Rabbit stew");
  WriteRecording();
}

}  // namespace
}  // namespace veyrune::testing
