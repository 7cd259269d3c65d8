// The demo shard's '#' commands as players type them: each answers in the
// client, a wrong use answers with its usage, the privileged ones refuse
// ordinary players, and each does what it says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_world.h"

namespace veyrune::testing {
namespace {

using namespace testclient;

class CommandsTest : public DemoWorldTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start()) << shard_.Transcript();
    ASSERT_NO_FATAL_FAILURE(Create(ann_));
    ASSERT_NO_FATAL_FAILURE(Create(warden_));
    PlayerOf(warden_)->SetPrivileged(1);  // as the operator grants it
  }

  Hero ann_{.name = "Ann", .password = "secret"};
  Hero warden_{.name = "Warden", .password = "keys"};
};

TEST_F(CommandsTest, EachCommandAnswersAndAWrongUseGetsItsUsage) {
  struct Case {
    bool privileged;
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {false, "#where", "You stand at 554, 576"},
      {false, "#where now", "Usage: #where"},
      {false, "#who extra", "Usage: #who"},
      {false, "#emote", "Usage: #emote <text>"},
      {false, "#help kick", "#kick <id> disconnects the online player with that ID"},
      {false, "#help dance", "There is no command #dance."},
      {false, "#add item 8", "Only privileged players may use #add."},
      {false, "#kick 1", "Only privileged players may use #kick."},
      {false, "#save", "Only privileged players may use #save."},
      {true, "#go 5", "Usage: #go <x> <y>, each from 0 to 1023"},
      {true, "#go 554 1024", "Usage: #go <x> <y>, each from 0 to 1023"},
      {true, "#add", "Usage: #add item <type> or #add npc <type>"},
      {true, "#add item x", "Usage: #add item <type> or #add npc <type>"},
      {true, "#add item 999", "There is no item type 999."},
      {true, "#kick", "Usage: #kick <player ID>"},
      {true, "#kick Ann", "Usage: #kick <player ID>"},
      {true, "#kick 99999", "No player with the ID 99999 is online."},
      {true, "#save now", "Usage: #save"},
      {true, "#hide me", "Usage: #hide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Hero& hero = c.privileged ? warden_ : ann_;
    Say(hero, c.line);
    AwaitText(hero, c.answer);
  }
}

TEST_F(CommandsTest, PrivilegedCommandsDoWhatTheySay) {
  // #add makes a potion in front of him, #remove takes it away again.
  Say(warden_, "#add item 8");
  auto made = AwaitText(warden_, "Made item ");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->text.ends_with(" of type 8.")) << made->text;
  const uint32_t id = static_cast<uint32_t>(std::stoul(made->text.substr(10)));
  auto potion = ItemWithId(id);
  ASSERT_TRUE(potion);
  EXPECT_EQ(potion->ItemType(), 8u);
  Say(warden_, "#remove");
  AwaitText(warden_, "Removed object " + std::to_string(id) + ".");
  EXPECT_TRUE(potion->Deleted());
  Say(warden_, "#remove");
  AwaitText(warden_, "There is nothing in front of you to remove.");

  // #hide and #show.
  Say(warden_, "#hide");
  AwaitText(warden_, "You are hidden.");
  EXPECT_EQ(PlayerOf(warden_)->Hidden(), 1);
  Say(warden_, "#show");
  AwaitText(warden_, "Everyone sees you again.");
  EXPECT_EQ(PlayerOf(warden_)->Hidden(), 0);

  // #emote shows above him to those around.
  Say(warden_, "#emote waves");
  AwaitText(ann_, "*Warden waves*");

  // #kick ends Ann's connection.
  Say(warden_, "#kick " + std::to_string(ann_.id));
  AwaitText(warden_, "Ann is disconnected.");
  EXPECT_TRUE(ann_.client->WaitClosed());
}

}  // namespace
}  // namespace veyrune::testing
