#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "demo_world.h"
#include "ini/ini.h"
#include "server/program_directory.h"

namespace veyrune::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class OnStartTest : public DemoWorldTest {};

// Without the item types none of the town's items can be made: the start
// says why, "onstart" says that nothing was placed rather than that all is
// in place, takes out the people it could make, and the first start with
// the types back places the whole town.
TEST_F(OnStartTest, WithoutItemTypesNothingIsPlacedAndTheNextStartPlacesTheTown) {
  const std::filesystem::path items = shard_.home() / "types" / "items.ini";
  const std::string kept = ReadWholeFile(items);
  std::filesystem::remove(items);
  ASSERT_TRUE(Start()) << shard_.Transcript();
  EXPECT_TRUE(shard_.WaitForLine(ProgramDirectoryText(shard_.home()) +
                                 "types/items.ini not found: the world has no item types."))
      << shard_.Transcript();
  ASSERT_TRUE(shard_.WaitForLine("Kestrimar: the town's people and things could not all be made (see the lines about "
                                 "types/ above): none are placed; the next start tries again."))
      << shard_.Transcript();
  EXPECT_THAT(shard_.Lines(), Not(Contains(HasSubstr("are in place"))));
  for (uint32_t npc_type : {1u, 2u, 3u}) EXPECT_EQ(NpcOfType(npc_type), nullptr) << "NPC type " << npc_type;

  shard_.ShutDown();
  shard_.Write("types/items.ini", kept);
  ASSERT_TRUE(Start()) << shard_.Transcript();
  EXPECT_TRUE(shard_.WaitForLine("Kestrimar: the town guard, the merchant, a rabbit, the house with its chest and the "
                                 "notice board are in place."))
      << shard_.Transcript();
  for (uint32_t npc_type : {1u, 2u, 3u}) EXPECT_NE(NpcOfType(npc_type), nullptr) << "NPC type " << npc_type;
}

}  // namespace
}  // namespace veyrune::testing
