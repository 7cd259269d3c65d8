// Login, character creation and logout through real TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/handlers.h"
#include "support/login_clock.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/password.h"
#include "world/world.h"

namespace veyrune {
namespace {

using namespace testclient;
using namespace std::chrono_literals;

// The stored players of a test: ID, name, password, place and flags.
struct StoredPlayer {
  // The stored ID, not the index in the world's table: with one player of ID 5 in the file,
  // PlayerAt(1) is that player.
  uint32_t id;
  std::string name;
  std::string password;
  uint16_t x = 554;
  uint16_t y = 576;
  int privileged = 0;
  int hidden = 0;
};

// Builds the shard's player file with one section per player, keyed by the ID. Strength, hits and
// level are fixed because no test here looks at them for a stored player. An empty list gives an
// empty text.
std::string PlayersIni(const std::vector<StoredPlayer>& players) {
  std::string text;
  for (const StoredPlayer& p : players) {
    text += "[Player " + std::to_string(p.id) + "]\r\nName=" + p.name + "\r\nPassword=" + p.password +
            "\r\nX=" + std::to_string(p.x) + "\r\nY=" + std::to_string(p.y) +
            "\r\nPrivileged=" + std::to_string(p.privileged) + "\r\nHidden=" + std::to_string(p.hidden) +
            "\r\nStrength=40\r\nHits=40\r\nLevel=1\r\n";
  }
  return text;
}

class LoginTest : public ::testing::Test {
 protected:
  // Every test's refusals are logged afresh, whatever came before it.
  void SetUp() override { protocol::ResetLoginGuards(); }

  void Start(const std::vector<StoredPlayer>& players = {}) {
    shard_.Write("data/players.ini", PlayersIni(players));
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", shard_.port())) << client.error(); }

  // The IDs the client was told to draw (draw-object packets) so far.
  static std::vector<uint32_t> Drawn(TestClient& client, Duration settle = 300ms) {
    // A packet that must not come can be shown missing only by waiting, so each call pauses first.
    // TakeAll then hands over what has arrived, and packets of other types are dropped.
    std::this_thread::sleep_for(settle);
    std::vector<uint32_t> ids;
    for (const Packet& packet : client.TakeAll()) {
      if (auto draw = DecodeDrawObject(packet)) ids.push_back(draw->id);
    }
    return ids;
  }

  static bool Has(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  // Everything the client has been sent and not yet taken, up to the
  // answer to a request sent now (a walk whose byte is no direction is
  // refused and changes nothing): one connection's packets are handled and
  // answered in order, so whatever the server sent before is among them.
  static std::vector<Packet> UpToNow(TestClient& client) {
    constexpr uint8_t kMarkerSequence = 0xEE;
    EXPECT_TRUE(client.Send(BuildWalk(0x7F, kMarkerSequence)));
    EXPECT_TRUE(client.WaitFor([](const Packet& packet) {
      auto refuse = DecodeWalkRefuse(packet);
      return refuse && refuse->sequence == kMarkerSequence;
    }));
    return client.TakeAll();
  }

  static bool Drew(const std::vector<Packet>& packets, uint32_t id) {
    return std::any_of(packets.begin(), packets.end(), [&](const Packet& packet) {
      auto draw = DecodeDrawObject(packet);
      return draw && draw->id == id;
    });
  }

  testing::RunningShard shard_;
};

TEST_F(LoginTest, ACreatedCharacterHasTheFormsFieldsAndStandsAtTheStart) {
  Start();
  TestClient client;
  Connect(client);
  LoginForm form = NewCharacterForm("Ann", "opensesame");
  form.sex = 1;
  form.strength = 45;
  form.dexterity = 35;
  form.intelligence = 20;
  form.real_name = "Ann Other";
  form.email = "ann@example.org";
  LoginResult result = client.CreateCharacter(form);
  ASSERT_TRUE(result.ok());

  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(1);
  EXPECT_EQ(result.confirm->id, player->ID());
  EXPECT_EQ(result.confirm->graphic, 1);
  EXPECT_EQ(player->Name(), "Ann");
  EXPECT_EQ(player->X(), 554);
  EXPECT_EQ(player->Y(), 576);
  EXPECT_EQ(player->Level(), 1);
  EXPECT_EQ(player->Graphic(), 1);
  EXPECT_EQ(player->Sex(), 1);
  EXPECT_EQ(player->Strength(), 45);
  // Hits, fatigue and mana begin equal to strength, dexterity and intelligence: 45, 35 and 20.
  EXPECT_EQ(player->Hits(), 45);
  EXPECT_EQ(player->Dexterity(), 35);
  EXPECT_EQ(player->Fatigue(), 35);
  EXPECT_EQ(player->Intelligence(), 20);
  EXPECT_EQ(player->Mana(), 20);
  EXPECT_EQ(player->RealName(), "Ann Other");
  EXPECT_EQ(player->EmailAddress(), "ann@example.org");
  EXPECT_EQ(player->Online(), 1);
  // Never the password itself.
  EXPECT_TRUE(IsStoredPassword(player->Password()));
  EXPECT_TRUE(CheckPassword("opensesame", player->Password()));

  // The finish: settings, the name, the own character, the six notices.
  ASSERT_TRUE(client.WaitForType(kLoginSettingsType));
  auto announce = client.WaitForType(kNameAnnounceType);
  ASSERT_TRUE(announce);
  EXPECT_EQ(DecodeNameAnnounce(*announce)->name, "Ann");
  auto self = client.WaitForType(kDrawSelfType);
  ASSERT_TRUE(self);
  EXPECT_EQ(DecodeDrawSelf(*self)->id, player->ID());
  std::vector<Text> notices;
  while (auto packet = client.WaitForType(kTextType, 1000ms)) notices.push_back(*DecodeText(*packet));
  // The loop above ends once a second passes without a text, so a seventh notice would be counted
  // as well. The ASSERT guards the fixed indices below.
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices[0].text, "Veyrune: Kestrimar Server (Emulator)");
  EXPECT_EQ(notices[1].text, "Version: r1y2005");
  EXPECT_EQ(notices[3].text, "This is not an official Veyrune server.");
  EXPECT_EQ(notices[5].text, "Important: Your player ID is " + std::to_string(player->ID()) + ".");
  EXPECT_EQ(notices[5].colour, (Colour{255, 0, 0}));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(notices[i].colour, (Colour{0, 0, 255})) << i;

  std::vector<std::string> lines = shard_.Lines();
  auto created = std::find(lines.begin(), lines.end(), "Player created: Ann.");
  auto logged_in = std::find(lines.begin(), lines.end(), "Player logged in: Ann.");
  ASSERT_NE(created, lines.end());
  // Both iterators point into the same vector, so comparing them compares the order of the lines.
  EXPECT_LT(created, logged_in);
}

// Cid is online before the cases run, because one of them needs a player who is already logged in
// and gives his right password.
TEST_F(LoginTest, EachRefusalHasItsCodeAndItsLine) {
  Start({{7, "Bea", "right"}, {8, "Cid", "pw"}});
  TestClient cid;
  Connect(cid);
  ASSERT_TRUE(cid.Login(8, "pw").ok());

  struct Case {
    uint32_t id;
    const char* password;
    uint8_t code;
    std::string line;
  };
  // "Right" against the stored "right" shows that upper and lower case count. Code 0 covers a
  // wrong password and a player already online alike, and 1 an ID that does not exist, so only the
  // log line tells the first two apart.
  const std::vector<Case> cases = {
      {7, "wrong", 0, "Client (Address: 127.0.0.1) tried to log in as player Bea (ID: 7) with a wrong password."},
      {7, "Right", 0, "Client (Address: 127.0.0.1) tried to log in as player Bea (ID: 7) with a wrong password."},
      {8, "pw", 0, "Client (Address: 127.0.0.1) tried to log in as player Cid (ID: 8) who is already logged in."},
      {99, "pw", 1, "Client (Address: 127.0.0.1) tried to log in as a non existing player."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestClient client;
    Connect(client);
    LoginResult result = client.Login(c.id, c.password);
    ASSERT_TRUE(result.refused_code);
    EXPECT_EQ(*result.refused_code, c.code);
    EXPECT_TRUE(client.WaitClosed()) << "a refused login closes the connection";
    EXPECT_TRUE(shard_.WaitForLine(c.line));
  }
  // The right password of a player who is not online binds it.
  TestClient bea;
  Connect(bea);
  EXPECT_TRUE(bea.Login(7, "right").ok());
  EXPECT_EQ(TheWorld().data.PlayerAt(TheWorld().data.PrimitiveGetObject(OTPLAYER, 7))->Online(), 1);
}

// Two threads send the same login at about the same moment. The outcome must be one confirm and
// one refusal whichever comes first; five rounds give the timing more than one chance to differ.
TEST_F(LoginTest, TwoSimultaneousLoginsAsOnePlayerBindExactlyOne) {
  Start({{5, "Dee", "pw"}});
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TestClient first, second;
    Connect(first);
    Connect(second);
    std::vector<uint8_t> login = BuildLogin(LoginForm{.player_id = 5, .password = "pw"});
    std::thread a([&] { first.Send(login); });
    std::thread b([&] { second.Send(login); });
    a.join();
    b.join();
    auto answer = [](TestClient& c) {
      return c.WaitFor([](const Packet& p) { return p.type == kLoginConfirmType || p.type == kLoginRefusedType; });
    };
    std::optional<Packet> one = answer(first);
    std::optional<Packet> two = answer(second);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->type, two->type) << "one bound, one refused";
    // Both go; the next round starts with the player offline again.
    first.Close();
    second.Close();
    // Just one client was bound, so one logout line is due. The player must be offline again, or
    // the next round would see two refusals.
    ASSERT_TRUE(shard_.WaitForLine([&](const std::string& l) { return l == "Player logged out: Dee"; }));
    while (TheWorld().data.PlayerAt(1)->Online() != 0) std::this_thread::sleep_for(5ms);
    shard_.Lines();
    TheLog().WaitUntilEmpty(1000);
  }
}

TEST_F(LoginTest, ACreationIsDrawnForPlayersInRangeAndAnnouncedToAll) {
  // Places each stored player against the start tile at 554, 576. Near is 16 off on both axes and
  // still in range, Far is 17 off on one axis and out of it, so each axis is measured by itself
  // and 16 is included.
  Start({{10, "Near", "pw", 554 + 16, 576 - 16}, {11, "Far", "pw", 554 + 17, 576}});
  TestClient near, far;
  Connect(near);
  Connect(far);
  ASSERT_TRUE(near.Login(10, "pw").ok());
  ASSERT_TRUE(far.Login(11, "pw").ok());
  // Near and Far are in range of each other and have packets from their own logins; these are
  // taken away so that what follows comes from the creation.
  near.TakeAll();
  far.TakeAll();

  TestClient newcomer;
  Connect(newcomer);
  LoginResult result = newcomer.CreateCharacter(NewCharacterForm("Newcomer", "pw"));
  ASSERT_TRUE(result.ok());
  uint32_t id = result.confirm->id;

  for (TestClient* client : {&near, &far}) {
    EXPECT_TRUE(client->WaitFor([](const Packet& p) {
      auto announce = DecodeNameAnnounce(p);
      return announce && announce->name == "Newcomer";
    }));
  }
  EXPECT_TRUE(Has(Drawn(near), id));
  EXPECT_FALSE(Has(Drawn(far), id));
  // And the newcomer sees the one in range only.
  std::vector<uint32_t> seen = Drawn(newcomer);
  EXPECT_TRUE(Has(seen, 10));
  EXPECT_FALSE(Has(seen, 11));
}

// The three stand within three tiles of each other, so it is the hidden and privileged flags that
// decide, not the distance.
TEST_F(LoginTest, AHiddenPlayerIsDrawnOnlyForPrivilegedOnes) {
  Start({{20, "Shade", "pw", 554, 576, 0, 1},
         {21, "Plain", "pw", 556, 576, 0, 0},
         {22, "Keeper", "pw", 557, 576, 1, 0}});
  TestClient plain, keeper;
  Connect(plain);
  Connect(keeper);
  ASSERT_TRUE(plain.Login(21, "pw").ok());
  ASSERT_TRUE(keeper.Login(22, "pw").ok());
  plain.TakeAll();
  keeper.TakeAll();

  TestClient shade;
  Connect(shade);
  ASSERT_TRUE(shade.Login(20, "pw").ok());
  EXPECT_FALSE(Has(Drawn(plain), 20));
  EXPECT_TRUE(Has(Drawn(keeper), 20));
  // The hidden player himself sees both.
  std::vector<uint32_t> seen = Drawn(shade);
  EXPECT_TRUE(Has(seen, 21));
  EXPECT_TRUE(Has(seen, 22));

  // Leaving: only the privileged one is told to remove him.
  shade.Close();
  ASSERT_TRUE(shard_.WaitForLine("Player logged out: Shade"));
  // Waits up to half a second for the removal of ID 20; for Plain that time must pass without one.
  auto removed = [](TestClient& c) {
    return c.WaitFor([](const Packet& p) { return p.type == kRemoveObjectType && DecodeRemoveObject(p)->id == 20; },
                     500ms);
  };
  EXPECT_TRUE(removed(keeper));
  EXPECT_FALSE(removed(plain));
}

// Whatever number a world file or a script stored in `Privileged`, any
// nonzero one lets the player see what is concealed: at his own login the
// hidden NPC and the invisible item beside him, then a hidden player who
// logs in beside him, and that player's leaving.
TEST_F(LoginTest, AnyNonzeroPrivilegedSeesWhatIsConcealedAtLoginsAndLogouts) {
  struct Case {
    int privileged;
    bool sees;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {255, true}};
  // One patch of ground per case, out of view of the others: the watcher,
  // a hidden player, a hidden NPC and an invisible item.
  std::vector<StoredPlayer> players;
  std::string npcs;
  std::string items;
  auto watcher_id = [](size_t i) { return static_cast<uint32_t>(10 + 2 * i); };
  auto shade_id = [](size_t i) { return static_cast<uint32_t>(11 + 2 * i); };
  auto npc_id = [](size_t i) { return static_cast<uint32_t>(100 + i); };
  auto item_id = [](size_t i) { return static_cast<uint32_t>(200 + i); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const uint16_t x = static_cast<uint16_t>(100 + 60 * i);
    const std::string n = std::to_string(i);
    players.push_back({watcher_id(i), "Watcher" + n, "pw", x, 100, cases[i].privileged, 0});
    players.push_back({shade_id(i), "Shade" + n, "pw", static_cast<uint16_t>(x + 2), 100, 0, 1});
    npcs += "[NPC " + std::to_string(npc_id(i)) + "]\r\nName=Ghost\r\nX=" + std::to_string(x + 1) +
            "\r\nY=101\r\nZ=0\r\nGraphic=207\r\nHidden=1\r\n";
    items += "[Item " + std::to_string(item_id(i)) + "]\r\nX=" + std::to_string(x + 1) +
             "\r\nY=102\r\nZ=0\r\nGraphic=3821\r\nInvisible=1\r\n";
  }
  shard_.Write("data/npcs.ini", npcs);
  shard_.Write("data/items.ini", items);
  Start(players);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("Privileged=" + std::to_string(c.privileged));
    TestClient watcher;
    Connect(watcher);
    ASSERT_TRUE(watcher.Login(watcher_id(i), "pw").ok());
    const std::vector<Packet> at_login = UpToNow(watcher);
    EXPECT_EQ(Drew(at_login, npc_id(i)), c.sees) << "the hidden NPC";
    EXPECT_EQ(Drew(at_login, item_id(i) | kItemIdBit), c.sees) << "the invisible item";

    TestClient shade;
    Connect(shade);
    ASSERT_TRUE(shade.Login(shade_id(i), "pw").ok());
    ASSERT_TRUE(shade.WaitFor([](const Packet& packet) {
      auto text = DecodeText(packet);
      return text && text->text.starts_with("Important: Your player ID is");
    })) << "the hidden player's login did not finish";
    EXPECT_EQ(Drew(UpToNow(watcher), shade_id(i)), c.sees) << "the hidden player logging in";

    shade.Close();
    ASSERT_TRUE(shard_.WaitForLine("Player logged out: Shade" + std::to_string(i)));
    const std::vector<Packet> after_logout = UpToNow(watcher);
    const bool removed = std::any_of(after_logout.begin(), after_logout.end(), [&](const Packet& packet) {
      auto remove = DecodeRemoveObject(packet);
      return remove && remove->id == shade_id(i);
    });
    EXPECT_EQ(removed, c.sees) << "the hidden player logging out";
  }
}

// The logout script prints fifty lines, which gives the logout line something to overtake. It must
// still come after the last of them.
TEST_F(LoginTest, TheLogoutLineHasNoPeriodAndComesAfterEveryEarlierLine) {
  shard_.Write("scripts/misc/onlogout.pas",
               "uses Basic, Vrel; var i: Integer; begin for i := 1 to 50 do PrintServerMessage('before ' + "
               "IntToStr(i)); end.");
  Start({{30, "Last", "pw"}});
  {
    // The client goes out of scope without a Close, and its end is what logs the player out.
    TestClient client;
    Connect(client);
    ASSERT_TRUE(client.Login(30, "pw").ok());
  }
  ASSERT_TRUE(shard_.WaitForLine("Player logged out: Last"));
  std::vector<std::string> lines = shard_.Lines();
  auto logout = std::find(lines.begin(), lines.end(), "Player logged out: Last");
  auto last_before = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("before 50") != l.npos; });
  ASSERT_NE(last_before, lines.end());
  EXPECT_LT(last_before, logout);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Online(), 0);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Connection(), nullptr);
}

// The rules of a creation, in one run against one server: a name that
// could forge console lines, an empty name or password, and the characters
// one address may create an hour. The hour and the refusals' minute run on
// a clock the test moves.
class CreationRulesTest : public LoginTest {
 protected:
  void SetUp() override { protocol::ResetLoginGuards(clock_.clock()); }
  void TearDown() override { protocol::ResetLoginGuards(); }

  size_t Count(const std::string& text) {
    std::vector<std::string> lines = shard_.Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
  }

  testing::MovableLoginClock clock_;
};

TEST_F(CreationRulesTest, FormsThatMakeNoCharacterAndTheHourlyLimitAreRefusedWithALineAMinute) {
  // The server's own limit of creations: 5 an hour.
  shard_.WriteConfig("Connections Per Address=100000\r\n");
  Start();
  const std::string control = "the name holds control characters";
  const std::string hourly = "too many characters from this address in the last hour";
  struct Step {
    const char* what;
    std::chrono::seconds clock_moves;  // before the attempt
    const char* from;
    std::string name;
    std::string password;
    std::string refusal;  // empty: created
    bool line;            // the refusal's line goes out (the first of its minute)
  };
  const std::vector<Step> steps = {
      {"a line break would forge a console line", 0s, "127.0.0.1", "Eve\nShutting down...done.", "pw", control, true},
      {"an escape sequence: counted into the next line", 0s, "127.0.0.1", "\x1b[31mRED", "pw", control, false},
      {"DEL", 0s, "127.0.0.1", "Ann\x7f", "pw", control, false},
      {"a tab", 0s, "127.0.0.1", "A\tB", "pw", control, false},
      {"an empty name", 0s, "127.0.0.1", "", "pw", "the name is empty", true},
      {"an empty password", 0s, "127.0.0.1", "Ann", "", "the password is empty", true},
      {"refusals count no creation: 1st", 0s, "127.0.0.1", "Ann", "pw", "", false},
      {"blanks and bytes above 127 are no control characters", 0s, "127.0.0.1", "Zo\xEB Ann", "pw", "", false},
      {"3rd", 0s, "127.0.0.1", "Cid", "pw", "", false},
      {"4th", 0s, "127.0.0.1", "Dee", "pw", "", false},
      {"5th, the limit", 0s, "127.0.0.1", "Eli", "pw", "", false},
      {"6th within the hour", 0s, "127.0.0.1", "Fay", "pw", hourly, true},
      {"another address has its own hour", 0s, "127.0.0.2", "Gus", "pw", "", false},
      {"the refusal's next minute: its line again", 61s, "127.0.0.1", "Fay", "pw", hourly, true},
      {"a second before the hour from the first is up", 3538s, "127.0.0.1", "Fay", "pw", hourly, true},
      {"the hour is up", 1s, "127.0.0.1", "Fay", "pw", "", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.MoveOn(step.clock_moves);
    const std::string line = "Client (Address: " + std::string(step.from) + ") could not create a character: " +
                             step.refusal + ".";
    const std::string disconnected = "Client (Address: " + std::string(step.from) + ") disconnected.";
    const size_t lines_before = Count(line);
    const size_t disconnects_before = Count(disconnected);
    const size_t players_before = TheWorld().data.ListPlayers().size();
    TestClient client;
    client.set_source_address(step.from);
    Connect(client);
    LoginResult result = client.CreateCharacter(NewCharacterForm(step.name, step.password));
    if (step.refusal.empty()) {
      EXPECT_TRUE(result.ok());
      EXPECT_TRUE(shard_.WaitForLine("Player created: " + step.name + "."));
      continue;
    }
    ASSERT_TRUE(result.refused_code);
    EXPECT_EQ(*result.refused_code, 0);
    EXPECT_TRUE(client.WaitClosed());
    // The session's end comes after whatever its login logged.
    ASSERT_TRUE(shard_.WaitForLine([&](const std::string&) { return Count(disconnected) > disconnects_before; }));
    EXPECT_EQ(Count(line) - lines_before, step.line ? 1u : 0u);
    EXPECT_EQ(TheWorld().data.ListPlayers().size(), players_before);
  }
  // Whatever the refused names held never reached the console.
  for (const std::string& line : shard_.Lines()) {
    EXPECT_EQ(line.find("Shutting down...done."), std::string::npos) << line;
    EXPECT_EQ(line.find("RED"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace veyrune
