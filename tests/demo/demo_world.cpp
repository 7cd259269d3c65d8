/*
 * Plays the part of people at their clients against a running shard: requests go out as packets
 * through each hero's own client, and the answers come back as packets. Positions, items and
 * online state are read straight from the world model instead, so a test can compare what a client
 * was told with what the server holds. The shard must be started first, and a hero needs Create or
 * LogIn before anything is sent for him, since these two make his client. What heroes say and see
 * gathers in one shared recording, which WriteRecording puts out at the end.
 */
#include "demo_world.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <thread>

#include "server/log.h"

namespace veyrune::testing {
namespace {

using namespace testclient;

// Indexed by direction: 0 lowers y by one, 2 raises x, 4 raises y, 6 lowers x, and the odd ones
// are the diagonals between. Both tables must keep the same order, as WalkNear passes the index on
// to Step.
constexpr int kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kStepY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

}  // namespace

DemoWorldTest::DemoWorldTest() {
  // The shard's own scripts replace the fixture's empty global file; the
  // types came with the fixture, the world files start empty as shipped.
  const std::filesystem::path source = std::getenv("VEYRUNE_SOURCE_DIR") ? std::getenv("VEYRUNE_SOURCE_DIR") : ".";
  // Without overwrite_existing the copy would throw at the first script the fixture has already
  // put there.
  std::filesystem::copy(source / "shard" / "scripts", shard_.home() / "scripts",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void DemoWorldTest::Restart() {
  shard_.ShutDown();
  ASSERT_TRUE(Start()) << shard_.Transcript();
}

// A failed ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop the test as well.
void DemoWorldTest::Create(Hero& hero) {
  hero.client = std::make_unique<TestClient>();
  ASSERT_TRUE(hero.client->Connect("127.0.0.1", shard_.port())) << hero.client->error();
  LoginResult login = hero.client->CreateCharacter(NewCharacterForm(hero.name, hero.password));
  ASSERT_TRUE(login.ok()) << hero.name << " was not created";
  hero.id = login.confirm->id;
  Record(hero.name + " creates a character and gets the ID " + std::to_string(hero.id));
}

void DemoWorldTest::LogIn(Hero& hero) {
  hero.client = std::make_unique<TestClient>();
  // The count belongs to the connection, so the first request after a login carries 1 again.
  hero.sequence = 0;
  ASSERT_TRUE(hero.client->Connect("127.0.0.1", shard_.port())) << hero.client->error();
  ASSERT_TRUE(hero.client->Login(hero.id, hero.password).ok()) << hero.name << " could not log in";
  Record(hero.name + " logs in");
}

void DemoWorldTest::LogOut(Hero& hero) {
  hero.client->Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Closing the client does not wait for the server, so the world is polled until it shows him
  // offline, for ten seconds at most.
  while (PlayerOf(hero)->Online() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(5));
  }
  ASSERT_EQ(PlayerOf(hero)->Online(), 0) << hero.name << " is still online";
  Record(hero.name + " logs out");
}

// The failure is not fatal: the test runs on with an empty result, which a caller must check
// before using the text.
std::optional<Text> DemoWorldTest::AwaitText(Hero& hero, const std::string& part, Millis timeout) {
  auto text = MaybeText(hero, part, timeout);
  if (!text) ADD_FAILURE() << hero.name << " never saw \"" << part << "\"\nConsole:\n" << shard_.Transcript();
  return text;
}

std::optional<Text> DemoWorldTest::MaybeText(Hero& hero, const std::string& part, Millis timeout) {
  auto packet = hero.client->WaitFor(
      [&](const Packet& p) {
        auto text = DecodeText(p);
        return text && text->text.find(part) != std::string::npos;
      },
      timeout);
  if (!packet) return std::nullopt;
  // The packet decodes here because the condition above accepted only one that does.
  auto text = DecodeText(*packet);
  Record(hero.name + " sees " + (text->speaker_name.empty() ? "" : text->speaker_name + ": ") + text->text);
  return text;
}

void DemoWorldTest::Say(Hero& hero, const std::string& line) {
  ASSERT_TRUE(hero.client->Send(BuildSpeech(line)));
  Record(hero.name + " says " + line);
}

// Both requests take their own number. With the sequence at 4 and the hero facing elsewhere, the
// turn goes out as 5 and the step as 6. A refused turn still lets the step be tried; a failed send
// or a missing answer gives false, just as a refused step does.
bool DemoWorldTest::Step(Hero& hero, uint8_t direction) {
  auto answer = [&](uint8_t sequence) {
    // Matching the number keeps an answer to another request from being taken for this one.
    return hero.client->WaitFor([sequence](const Packet& p) {
      if (auto accept = DecodeWalkAccept(p)) return accept->sequence == sequence;
      if (auto refuse = DecodeWalkRefuse(p)) return refuse->sequence == sequence;
      return false;
    });
  };
  if (PlayerOf(hero)->Facing() != direction) {
    const uint8_t turn = ++hero.sequence;
    if (!hero.client->Send(BuildWalk(direction, turn)) || !answer(turn)) return false;
  }
  const uint8_t step = ++hero.sequence;
  if (!hero.client->Send(BuildWalk(direction, step))) return false;
  auto reply = answer(step);
  return reply && reply->type == kWalkAcceptType;
}

bool DemoWorldTest::WalkNear(Hero& hero, const std::function<std::pair<int, int>()>& target, int within,
                             int max_steps) {
  // Every step goes to the neighbouring tile closest to the target that
  // was neither refused nor trodden on this walk yet, so he feels his way
  // round rocks and walls instead of pacing in front of them.
  std::map<std::pair<int, int>, int> trodden;
  std::set<std::pair<int, int>> refused;
  for (int taken = 0; taken < max_steps; ++taken) {
    std::shared_ptr<tplayer> me = PlayerOf(hero);
    const int x = me->X();
    const int y = me->Y();
    ++trodden[{x, y}];
    const auto [tx, ty] = target();
    if (Distance(x, y, tx, ty) <= within) return true;
    std::vector<uint8_t> order = {0, 1, 2, 3, 4, 5, 6, 7};
    auto cost = [&](uint8_t d) {
      const int nx = x + kStepX[d], ny = y + kStepY[d];
      const auto found = trodden.find({nx, ny});
      const int visits = found == trodden.end() ? 0 : found->second;
      // Compared from left to right: fewest visits, then distance, then the squared distance to
      // break ties. From 10, 10 towards 13, 10 the directions 1, 2 and 3 all leave a distance of
      // 2, but their squares are 5, 4 and 5, so the straight step 2 is tried first.
      return std::tuple{visits, Distance(nx, ny, tx, ty), (nx - tx) * (nx - tx) + (ny - ty) * (ny - ty)};
    };
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return cost(a) < cost(b); });
    bool moved = false;
    for (uint8_t d : order) {
      const std::pair<int, int> next{x + kStepX[d], y + kStepY[d]};
      if (refused.contains(next)) continue;
      if (Step(hero, d)) {
        moved = true;
        break;
      }
      refused.insert(next);
    }
    if (!moved) {
      // Hemmed in, perhaps by a wandering creature: wait and look again.
      refused.clear();
      std::this_thread::sleep_for(Millis(200));
    }
  }
  std::shared_ptr<tplayer> me = PlayerOf(hero);
  const auto [tx, ty] = target();
  // This marks the test as failed even where the caller carries on after the false.
  ADD_FAILURE() << hero.name << " is stuck at " << me->X() << ", " << me->Y() << ", " << int(me->Z())
                << " on the way to " << tx << ", " << ty;
  return false;
}

std::shared_ptr<tplayer> DemoWorldTest::PlayerOf(const Hero& hero) {
  const tdatah& data = TheWorld().data;
  for (uint32_t i = 1; i < data.PlayerCount(); ++i) {
    auto player = data.PlayerAt(i);
    if (!player->Deleted() && player->ID() == hero.id) return player;
  }
  // Entry 0 is skipped by the search and stands for "not found", unlike the null that the NPC and
  // item lookups return.
  return data.PlayerAt(0);
}

std::shared_ptr<tnpc> DemoWorldTest::NpcOfType(uint32_t npc_type) {
  const tdatah& data = TheWorld().data;
  for (uint32_t i = 1; i < data.NpcCount(); ++i) {
    auto npc = data.NpcAt(i);
    if (!npc->Deleted() && npc->NpcType() == npc_type) return npc;
  }
  return nullptr;
}

// Items inside containers are included, so a caller who wants those on the ground filters by
// Contained().
std::vector<std::shared_ptr<titem>> DemoWorldTest::ItemsOfType(uint32_t item_type) {
  const tdatah& data = TheWorld().data;
  std::vector<std::shared_ptr<titem>> items;
  for (uint32_t i = 1; i < data.ItemCount(); ++i) {
    auto item = data.ItemAt(i);
    if (!item->Deleted() && item->ItemType() == item_type) items.push_back(item);
  }
  return items;
}

std::shared_ptr<titem> DemoWorldTest::ItemWithId(uint32_t id) {
  const tdatah& data = TheWorld().data;
  for (uint32_t i = 1; i < data.ItemCount(); ++i) {
    auto item = data.ItemAt(i);
    if (!item->Deleted() && item->ID() == id) return item;
  }
  return nullptr;
}

std::vector<uint32_t> DemoWorldTest::WornTypes(const Hero& hero) {
  std::vector<uint32_t> types;
  for (uint32_t id : PlayerOf(hero)->EquippedItems()) {
    if (auto item = ItemWithId(id)) types.push_back(item->ItemType());
  }
  // Sorted so that the order of putting things on does not matter: sword 3, backpack 1 and pants 9
  // compare as 1, 3, 9.
  std::sort(types.begin(), types.end());
  return types;
}

std::shared_ptr<titem> DemoWorldTest::Worn(const Hero& hero, uint32_t item_type) {
  for (uint32_t id : PlayerOf(hero)->EquippedItems()) {
    auto item = ItemWithId(id);
    if (item && item->ItemType() == item_type) return item;
  }
  return nullptr;
}

std::vector<uint32_t> DemoWorldTest::ContentTypes(const titem& container) {
  std::vector<uint32_t> types;
  for (uint32_t id : container.ContainedItems()) {
    if (auto item = ItemWithId(id)) types.push_back(item->ItemType());
  }
  std::sort(types.begin(), types.end());
  return types;
}

uint32_t DemoWorldTest::GoldIn(const titem& container) {
  uint32_t gold = 0;
  for (uint32_t id : container.ContainedItems()) {
    auto item = ItemWithId(id);
    // Type 2 is gold. Amounts are added up over the stacks, so 100 and 25 give 125 whether or not
    // they were merged; gold in a bag inside the container is not counted.
    if (item && item->ItemType() == 2) gold += item->Amount();
  }
  return gold;
}

void DemoWorldTest::WriteRecording() {
  const char* path = std::getenv("VEYRUNE_PLAY_RECORD");
  if (path == nullptr) return;
  // Binary mode keeps the line ends the same on every platform; a file already there is replaced.
  std::ofstream out(path, std::ios::binary);
  out << "== What the players did and saw\n";
  for (const std::string& line : recording_.lines()) out << line << "\n";
  out << "== The console\n" << shard_.Transcript();
}

}  // namespace veyrune::testing
