/*
 * Builds a synthetic world from a size and a seed. Players come first, then NPCs, and both draw
 * what they carry from one item budget; ground items use up the rest, and the global properties
 * and board posts follow. A single random engine feeds every step, so adding, removing or
 * reordering a draw changes everything generated after it. Links between objects are stored on
 * both sides, by object ID.
 */
#include "worldgen.h"

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/password.h"

namespace veyrune {

namespace {

// Takes the engine by reference, so the draws advance the caller's sequence. Stats run from 1 to
// 100. Level is such a draw modulo 30, so 30 gives 0 and 100 gives 10, and levels 1 to 10 come up
// slightly more often than the others.
template <class Record>
void RandomStats(Record& r, std::mt19937& random) {
  std::uniform_int_distribution<int> stat(1, 100);
  r.SetStrength(stat(random));
  r.SetDexterity(stat(random));
  r.SetIntelligence(stat(random));
  r.SetHits(stat(random));
  r.SetMana(stat(random));
  r.SetFatigue(stat(random));
  r.SetMagicDefense(stat(random));
  r.SetBattleDefense(stat(random));
  r.SetStealing(stat(random));
  r.SetHiding(stat(random));
  r.SetFirstAid(stat(random));
  r.SetDetectTrap(stat(random));
  r.SetPeek(stat(random));
  r.SetMagic(stat(random));
  r.SetMelee(stat(random));
  r.SetRangedWeapons(stat(random));
  r.SetLevel(stat(random) % 30);
  r.SetExperience(random());
  r.SetFacing(random() % 8);
}

class Generator {
 public:
  Generator(World& world, const WorldSize& size) : world_(world), size_(size), random_(size.seed) {}

  void Run(GlobalLists& lists) {
    // Order decides who goes short: with 10 players and 35 items, eight get a backpack and three
    // coins, the ninth a backpack and two, the tenth and all NPCs nothing.
    for (uint32_t i = 0; i < size_.players; ++i) Player(i);
    for (uint32_t i = 0; i < size_.npcs; ++i) Npc(i);
    while (left_ > 0) GroundItem();
    std::vector<tcprop> gprops;
    // The largest product, 99 * 40000000 = 3960000000, still fits 32 unsigned bits; from entry 54
    // on the values exceed the signed range.
    for (uint32_t i = 0; i < 100; ++i) gprops.push_back({"gprop" + std::to_string(i), "value " + std::to_string(i), -int32_t(i), i * 40000000u});
    lists.gprops.Replace(std::move(gprops));
    std::vector<tbbpost> posts;
    for (uint32_t i = 0; i < 200; ++i) {
      posts.push_back({"Post " + std::to_string(i), "Hello all,\r\nthis is post " + std::to_string(i) + ".\r\nBye"});
    }
    lists.bbposts.Replace(std::move(posts));
  }

 private:
  uint16_t Coordinate() { return static_cast<uint16_t>(random_() % 1024); }

  // Call only while left_ is above zero: it is unsigned and would wrap, and the loop in Run would
  // go on. The item comes back unplaced; the caller equips it, puts it in a container or adds it
  // to the grid.
  Added<titem> Item(const char* script, uint16_t graphic) {
    --left_;
    Added<titem> added = world_.data.AddItem();
    if (!added) throw std::runtime_error("no object ID left");
    titem* item = added.record.get();
    item->SetScriptName(script);
    item->SetItemType(graphic);
    item->SetGraphic(graphic);
    item->SetMoveable(1);
    item->SetWalkable(9);
    item->SetAmount(1);
    item->SetWeight(1 + random_() % 20);
    item->SetColor(random_() % 4 == 0 ? 1153 : 0);
    if (random_() % 4 == 0) {
      item->SetCProps({{"owner", "generated", static_cast<int32_t>(random_() % 1000), static_cast<uint32_t>(random_())}});
    }
    return added;
  }

  // Stops early when the budget runs out, so the bag may hold fewer coins than asked for, or none.
  // The list stored on the bag names exactly the coins made here.
  void FillContainer(titem& bag, uint32_t contents) {
    bag.SetContainer(1);
    bag.SetGump(60);
    bag.SetDefaultInsertPositionX(44);
    bag.SetDefaultInsertPositionY(65);
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < contents && left_ > 0; ++k) {
      auto inside = Item("coin", 3821).record;
      inside->SetStackable(1);
      inside->SetAmount(1 + random_() % 500);
      inside->SetContained(bag.ID());
      inside->SetX(44 + random_() % 100);
      inside->SetY(65 + random_() % 80);
      ids.push_back(inside->ID());
    }
    bag.SetContainedItems(std::move(ids));
  }

  void Player(uint32_t i) {
    auto player = world_.data.AddPlayer();
    if (!player) throw std::runtime_error("no object ID left");
    tplayer& p = *player.record;
    // Separate statements fix the order of the two draws, which a single argument list would not.
    uint16_t x = Coordinate();
    uint16_t y = Coordinate();
    p.SetName("Player" + std::to_string(i));
    p.SetPassword(MakeStoredPassword("secret" + std::to_string(i), size_.password_iterations));
    p.SetRealName("Real Name " + std::to_string(i));
    p.SetEmailAddress("player" + std::to_string(i) + "@example.org");
    p.SetX(x);
    p.SetY(y);
    p.SetGraphic(400 + i % 2);
    p.SetSex(i % 2);
    RandomStats(p, random_);
    // The grid takes the record's index, not its object ID, and the same position as the record.
    world_.grids.players.GridAdd(player.index, x, y);
    if (left_ > 0) {
      auto backpack = Item("backpack", 3701).record;
      backpack->SetEquipped(p.ID());
      FillContainer(*backpack, 3);
      p.SetEquippedItems({backpack->ID()});
    }
    p.SetCProps({{"kills", "", static_cast<int32_t>(i), 0}, {"title", "the generated", 0, 0}});
  }

  void Npc(uint32_t i) {
    auto npc = world_.data.AddNpc();
    if (!npc) throw std::runtime_error("no object ID left");
    tnpc& n = *npc.record;
    uint16_t x = Coordinate();
    uint16_t y = Coordinate();
    n.SetName("Npc" + std::to_string(i));
    n.SetScriptName(i % 3 == 0 ? "guard" : "wanderer");
    n.SetNpcType(1 + i % 20);
    n.SetX(x);
    n.SetY(y);
    n.SetGraphic(1 + i % 200);
    RandomStats(n, random_);
    world_.grids.npcs.GridAdd(npc.index, x, y);
    if (left_ > 0) {
      auto weapon = Item("sword", 3937).record;
      weapon->SetEquipped(n.ID());
      weapon->SetWeapon(1);
      weapon->SetWeaponSpeed(30 + random_() % 20);
      weapon->SetWeaponDamage(5 + random_() % 20);
      n.SetEquippedItems({weapon->ID()});
    }
    if (i % 5 == 0) n.SetCProps({{"home", std::to_string(x) + " " + std::to_string(y), 0, 0}});
  }

  void GroundItem() {
    // Counts ground items only, not the coins inside: numbers 0, 8, 16 and so on become chests.
    bool container = (ground_++ % 8 == 0);
    Added<titem> added = Item(container ? "chest" : "rock", container ? 3648 : 4963);
    titem* item = added.record.get();
    uint16_t x = Coordinate();
    uint16_t y = Coordinate();
    item->SetX(x);
    item->SetY(y);
    // Heights run from -10 to 29; the inner cast makes the subtraction signed, so a draw of 3
    // gives -7.
    item->SetZ(static_cast<int8_t>(static_cast<int>(random_() % 40) - 10));
    world_.grids.items.GridAdd(added.index, x, y);
    if (container) FillContainer(*item, random_() % 5);
  }

  World& world_;
  const WorldSize& size_;
  std::mt19937 random_;
  // Initialised from size_, which therefore has to stay declared above it.
  uint64_t left_ = size_.items;
  uint64_t ground_ = 0;
};

}  // namespace

void GenerateWorld(World& world, GlobalLists& lists, const WorldSize& size) {
  world.Create();
  lists.Clear();
  Generator(world, size).Run(lists);
}

}  // namespace veyrune
