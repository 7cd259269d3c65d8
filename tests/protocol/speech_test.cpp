// Typed lines: speech heard around the speaker, '#' commands run as command
// scripts, lines taken by a script waiting for input, and the length cap
// that keeps every echoed line inside one text packet. Through real TCP
// against a started shard, except for the line parsing at the top.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/speech.h"
#include "protocol/text.h"
#include "script/script_host.h"
#include "server/map_paths.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune {
namespace {

using namespace std::chrono_literals;
using testclient::BuildSpeech;
using testclient::Colour;
using testclient::DecodeText;
using testclient::Packet;
using testclient::TestClient;
using testclient::Text;

// --- The line itself ---------------------------------------------------------

std::vector<uint8_t> SpeechPacket(std::string_view text) {
  std::vector<uint8_t> packet(10 + text.size(), 0);
  packet[0] = 1;
  packet[1] = 6;
  std::copy(text.begin(), text.end(), packet.begin() + 9);
  return packet;
}

TEST(SpokenTextTest, TextEndsBeforeTheClosingByteAtItsFirstNulAndWithinOneTextPacket) {
  struct Case {
    const char* what;
    std::string line;
    std::string expected;
  };
  const std::string longest(protocol::kMaxPacketText, 'a');
  const Case cases[] = {
      {"empty line", "", ""},
      {"ordinary line", "Hello there", "Hello there"},
      {"NUL inside", std::string("abc\0def", 7), "abc"},
      {"exactly what a text packet carries", longest, longest},
      {"one byte more", longest + "b", longest},
      {"the longest a speech packet holds", longest + std::string(65525 - longest.size(), 'b'), longest},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packet = SpeechPacket(c.line);
    EXPECT_EQ(protocol::SpokenText(packet), c.expected) << c.what;
    EXPECT_LE(46 + protocol::SpokenText(packet).size(), 0xFFFFu) << c.what;
  }
  // The closing byte is not text, whatever it holds.
  std::vector<uint8_t> packet = SpeechPacket("hi");
  packet.back() = 'X';
  EXPECT_EQ(protocol::SpokenText(packet), "hi");
}

TEST(ParseCommandTest, NameIsTheLowerCasedFirstWordAndArgumentsFollowTheFirstBlank) {
  struct Case {
    std::string line;
    std::string name;
    std::string arguments;
  };
  const Case cases[] = {
      {"#WHO", "who", ""},
      {"#Who is there", "who", "is there"},
      {"#who ", "who", ""},
      {"#who  two  blanks ", "who", " two  blanks "},
      {"# who", "", "who"},
      {"#Go-Home NOW", "go-home", "NOW"},
      // Bytes beyond ASCII stay as they are: texts carry no character set.
      {"#\xC4x", "\xC4x", ""},
  };
  for (const Case& c : cases) {
    protocol::SpokenCommand command = protocol::ParseCommand(c.line);
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.arguments, c.arguments) << c.line;
  }
}

// --- Through the game port ------------------------------------------------------

constexpr const char* kPassword = "pw";

struct Character {
  std::string name;
  uint16_t x = 500;
  uint16_t y = 500;
  bool hidden = false;
  bool privileged = false;
};

struct Placed {
  std::string script;  // an NPC's or item's script name
  uint16_t x = 500;
  uint16_t y = 500;
};

// Players get IDs 1, 2, ... and, loaded in file order, the same indices;
// NPCs and items get indices 1, 2, ... and IDs from 1001 and 2001.
std::string PlayersIni(const std::vector<Character>& characters) {
  std::ostringstream out;
  for (size_t i = 0; i < characters.size(); ++i) {
    const Character& c = characters[i];
    out << "[Player " << i + 1 << "]\r\nName=" << c.name << "\r\nPassword=" << kPassword << "\r\nX=" << c.x
        << "\r\nY=" << c.y << "\r\nZ=0\r\nGraphic=0\r\nStrength=50\r\nHits=50\r\nLevel=1\r\nPrivileged="
        << (c.privileged ? 1 : 0) << "\r\nHidden=" << (c.hidden ? 1 : 0) << "\r\n";
  }
  return out.str();
}

std::string NpcsIni(const std::vector<Placed>& npcs) {
  std::ostringstream out;
  for (size_t i = 0; i < npcs.size(); ++i) {
    out << "[NPC " << 1001 + i << "]\r\nName=npc" << i + 1 << "\r\nScript name=" << npcs[i].script
        << "\r\nX=" << npcs[i].x << "\r\nY=" << npcs[i].y << "\r\nGraphic=5\r\n";
  }
  return out.str();
}

std::string ItemsIni(const std::vector<Placed>& items) {
  std::ostringstream out;
  for (size_t i = 0; i < items.size(); ++i) {
    out << "[Item " << 2001 + i << "]\r\nScript name=" << items[i].script << "\r\nX=" << items[i].x
        << "\r\nY=" << items[i].y << "\r\nGraphic=100\r\n";
  }
  return out.str();
}

// A command script that shows on the console how it was started.
std::string EchoScript(const std::string& name) {
  return "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  PrintServerMessage('" + name +
         " [' + PARAMETER1 + '] [' + PARAMETER2 + '] [' + PARAMETER3 + ']');\nend.\n";
}

std::string NotFound(const std::string& name) { return "The command \"#" + name + "\" does not exist!"; }

class SpeechTest : public ::testing::Test {
 protected:
  // Writes the world, starts the shard and logs every character in; each
  // client's queue is empty afterwards (its login messages taken).
  void StartWith(const std::vector<Character>& characters, const std::vector<Placed>& npcs = {},
                 const std::vector<Placed>& items = {}) {
    // A shared file that compiles, unless the test brought its own.
    if (!global_written_) shard_.Write("scripts/global.pas", "{ nothing shared }\n");
    shard_.Write("data/players.ini", PlayersIni(characters));
    shard_.Write("data/npcs.ini", NpcsIni(npcs));
    shard_.Write("data/items.ini", ItemsIni(items));
    // The paths as config.ini names them: the server read its config.ini
    // when it was made, before the shard folder had one.
    for (MapFile file : kMapFiles) {
      ASSERT_FALSE(shard_.server().SetMapFilePath(file, (shard_.home() / "map" / MapFileName(file)).string()));
    }
    ASSERT_TRUE(shard_.Start()) << ::testing::PrintToString(shard_.Lines());
    for (size_t i = 0; i < characters.size(); ++i) {
      auto client = std::make_unique<TestClient>();
      ASSERT_TRUE(client->Connect("127.0.0.1", shard_.port())) << client->error();
      ASSERT_TRUE(client->Login(static_cast<uint32_t>(i + 1), kPassword).ok()) << characters[i].name;
      clients_.push_back(std::move(client));
    }
    for (auto& client : clients_) {
      Settle(*client);
      client->TakeAll();
    }
  }

  TestClient& client(uint32_t player) { return *clients_.at(player - 1); }

  void Say(uint32_t player, std::string_view text, Colour colour = {}) {
    ASSERT_TRUE(client(player).Send(BuildSpeech(text, colour)));
  }

  // Returns once the server has handled every line the client sent before:
  // lines are handled one after the other, and an unknown command is
  // answered when its line is handled.
  void Settle(TestClient& c) {
    ASSERT_TRUE(c.Send(BuildSpeech("#settled")));
    ASSERT_TRUE(WaitForText(c, kSystem, NotFound("settled")));
  }
  void Settle(uint32_t player) { Settle(client(player)); }

  static constexpr uint8_t kSpeech = testclient::kSpeechMode;
  static constexpr uint8_t kSystem = testclient::kSystemMode;

  // The next text packet of that mode, taken; none when nothing came.
  static std::optional<Text> NextText(TestClient& c, uint8_t mode, testclient::Duration wait = 5s) {
    auto packet = c.WaitFor(
        [mode](const Packet& p) {
          auto text = DecodeText(p);
          return text && text->mode == mode;
        },
        wait);
    if (!packet) return std::nullopt;
    return DecodeText(*packet);
  }

  static std::optional<Text> WaitForText(TestClient& c, uint8_t mode, const std::string& text) {
    auto packet = c.WaitFor([&](const Packet& p) {
      auto decoded = DecodeText(p);
      return decoded && decoded->mode == mode && decoded->text == text;
    });
    if (!packet) return std::nullopt;
    return DecodeText(*packet);
  }

  // Nothing more arrives for a client that was settled before: a short
  // look, as packets to other clients are written by their own writers.
  static ::testing::AssertionResult HearsNothing(TestClient& c) {
    if (c.NoneOfTypeWithin(testclient::kTextType, 300ms)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "received:";
    for (const Packet& packet : c.TakeAll()) {
      if (auto text = DecodeText(packet)) failure << " [mode " << int(text->mode) << " \"" << text->text << "\"]";
    }
    return failure;
  }

  // Polls a condition that another thread makes true; false after 5 s.
  static bool WaitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static std::vector<TEvent> EventsOf(uint32_t npc) { return TheWorld().data.NpcAt(npc)->Events(); }

  bool ConsoleHas(const std::string& line) { return shard_.WaitForLine(line, 0ms); }

  testing::RunningShard shard_;
  bool global_written_ = false;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(SpeechTest, SpeechReachesPlayersNpcsAndItemsWithinSixteenTilesAndNothingAtSeventeen) {
  shard_.Write("scripts/item/talk.pas",
               "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  PrintServerMessage('talk ' + PARAMETER1 + ' ' + "
               "PARAMETER2 + ' ' + PARAMETER3 + ' [' + PARAMETER4 + '] ' + PARAMETER5);\nend.\n");
  // Ann speaks at (500, 500). Bob stands 16 tiles away on both axes,
  // Cid 17 in X; likewise the NPCs and the items. The far item and the
  // third one name scripts that do not exist: starting one leaves a line.
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann", 500, 500}, {"Bob", 516, 484}, {"Cid", 483, 500}},
            {{"", 484, 516}, {"", 500, 517}},
            {{"talk", 516, 516}, {"faraway", 517, 500}, {"missing", 500, 484}}));

  Say(1, "Hello there", Colour{.red = 10, .green = 20, .blue = 30});
  Settle(1);

  for (uint32_t listener : {1u, 2u}) {
    auto heard = NextText(client(listener), kSpeech);
    ASSERT_TRUE(heard) << "player " << listener;
    EXPECT_EQ(heard->text, "Hello there");
    EXPECT_EQ(heard->speaker_id, 1u);
    EXPECT_EQ(heard->speaker_name, "Ann");
    EXPECT_EQ(heard->colour, (Colour{.red = 10, .green = 20, .blue = 30}));
  }
  EXPECT_TRUE(HearsNothing(client(3)));

  EXPECT_EQ(EventsOf(1), (std::vector<TEvent>{{4, 2, "Hello there", 1}}));
  EXPECT_TRUE(EventsOf(2).empty());

  EXPECT_TRUE(shard_.WaitForLine("talk 1 4 2 [Hello there] 1"));
  EXPECT_TRUE(ConsoleHas("The script \"missing\" (Item) does not exist!"));
  EXPECT_FALSE(ConsoleHas("The script \"faraway\" (Item) does not exist!"));
}

TEST_F(SpeechTest, HiddenSpeakerIsHeardOnlyByPrivilegedPlayersHimselfIncluded) {
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Hal", 500, 500, /*hidden=*/true},
             {"Pia", 501, 500, false, /*privileged=*/true},
             {"Ole", 502, 500},
             {"Gm", 503, 500, /*hidden=*/true, /*privileged=*/true}}));

  Say(1, "psst");
  Settle(1);
  auto heard = NextText(client(2), kSpeech);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->text, "psst");
  EXPECT_EQ(heard->speaker_name, "Hal");
  ASSERT_TRUE(NextText(client(4), kSpeech));
  EXPECT_TRUE(HearsNothing(client(1))) << "an unprivileged hidden speaker does not hear himself";
  EXPECT_TRUE(HearsNothing(client(3)));

  Say(4, "hush");
  Settle(4);
  for (uint32_t listener : {4u, 2u}) {
    auto line = NextText(client(listener), kSpeech);
    ASSERT_TRUE(line) << "player " << listener;
    EXPECT_EQ(line->text, "hush");
  }
  EXPECT_TRUE(HearsNothing(client(1)));
  EXPECT_TRUE(HearsNothing(client(3)));
}

TEST_F(SpeechTest, CommandLinesStartTheirScriptWithSpeakerAndArgumentsAndAreNotHeard) {
  shard_.Write("scripts/cmd/who.pas", EchoScript("who"));
  // Script names keep their case, so this one no typed command can reach.
  shard_.Write("scripts/cmd/Greet.pas", EchoScript("Greet"));
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}, {"Bob", 501, 501}}));

  struct Case {
    std::string line;
    std::string console;
  };
  const Case cases[] = {
      {"#WHO", "who [2] [] []"},
      {"#Who is there", "who [2] [is there] []"},
      {"#who  two  blanks", "who [2] [ two  blanks] []"},
  };
  for (const Case& c : cases) {
    Say(2, c.line);
    EXPECT_TRUE(shard_.WaitForLine(c.console)) << c.line;
  }
  Settle(2);
  EXPECT_TRUE(HearsNothing(client(1))) << "command lines are not speech";
  EXPECT_TRUE(HearsNothing(client(2)));
}

TEST_F(SpeechTest, UnknownCommandIsAnsweredInWhiteNamingItInLowerCase) {
  shard_.Write("scripts/cmd/Greet.pas", EchoScript("Greet"));
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}, {"Bob", 501, 501}}));

  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"#nosuch", NotFound("nosuch")},
      {"#NoSuch thing at all", NotFound("nosuch")},
      {"#greet", NotFound("greet")},
      {"# who", NotFound("")},
  };
  for (const Case& c : cases) {
    Say(1, c.line);
    auto answer = NextText(client(1), kSystem);
    ASSERT_TRUE(answer) << c.line;
    EXPECT_EQ(answer->text, c.answer) << c.line;
    EXPECT_EQ(answer->colour, (Colour{.red = 255, .green = 255, .blue = 255}));
    EXPECT_EQ(answer->speaker_id, 0u);
    EXPECT_EQ(answer->speaker_name, "");
  }
  EXPECT_FALSE(ConsoleHas("Greet [1] [] []"));
  EXPECT_TRUE(HearsNothing(client(2)));
}

TEST_F(SpeechTest, LoneHashIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}, {"Bob", 501, 501}}));
  Say(1, "#");
  Settle(1);
  EXPECT_TRUE(HearsNothing(client(1)));
  EXPECT_TRUE(HearsNothing(client(2)));
}

TEST_F(SpeechTest, PendingInputTakesTheLineCommandsIncludedAndNothingElseHappens) {
  shard_.Write("scripts/cmd/who.pas", EchoScript("who"));
  shard_.Write("scripts/misc/ask.pas",
               "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  PrintServerMessage('typed [' + "
               "PrimitiveRequestInput(1) + ']');\nend.\n");
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}, {"Bob", 501, 501}}, {{"", 502, 502}}));
  std::shared_ptr<tplayer> ann = TheWorld().data.PlayerAt(1);

  for (const std::string line : {"#who takes this", "just words", "#nosuch"}) {
    // A script asks Ann for input and shows what it got.
    script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "ask", {});
    ASSERT_TRUE(WaitUntil([&] { return ann->InputPending() == 1; })) << line;
    Say(1, line);
    EXPECT_TRUE(shard_.WaitForLine("typed [" + line + "]")) << line;
    EXPECT_EQ(ann->InputPending(), 0) << line;
  }
  Settle(1);

  EXPECT_FALSE(ConsoleHas("who [1] [takes this] []"));
  EXPECT_TRUE(HearsNothing(client(1)));
  EXPECT_TRUE(HearsNothing(client(2)));
  EXPECT_TRUE(EventsOf(1).empty());

  // With nothing pending, Ann is heard again.
  Say(1, "free again");
  auto heard = NextText(client(2), kSpeech);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->text, "free again");
}

TEST_F(SpeechTest, EchoOfALongLineFitsOneTextPacketAndTheStreamStaysSound) {
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}, {"Bob", 501, 501}}, {{"", 502, 502}}));
  struct Case {
    size_t typed;
    size_t echoed_packet;
  };
  const Case cases[] = {
      {300, 346},
      {protocol::kMaxPacketText, 65535},
      {protocol::kMaxPacketText + 1, 65535},
      {65525, 65535},  // the longest line a speech packet can carry
  };
  for (const Case& c : cases) {
    const std::string line(c.typed, 'x');
    Say(1, line);
    for (uint32_t listener : {1u, 2u}) {
      auto packet = client(listener).WaitForType(testclient::kTextType);
      ASSERT_TRUE(packet) << c.typed << " to player " << listener;
      ASSERT_EQ(packet->bytes.size(), c.echoed_packet) << c.typed;
      auto heard = DecodeText(*packet);
      ASSERT_TRUE(heard) << "length field and size agree, closing NUL in place";
      EXPECT_EQ(heard->text, line.substr(0, c.echoed_packet - 46));
    }
    Settle(1);
    std::vector<TEvent> events = EventsOf(1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().strval, line.substr(0, c.echoed_packet - 46));
  }
  Say(1, "still in step");
  auto after = NextText(client(2), kSpeech);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "still in step");
  EXPECT_TRUE(client(2).stream_error().empty());
}

// The demo shard's own scripts load and run with what the host binds.
class DemoShardTest : public SpeechTest {
 protected:
  void UseDemoScripts(std::initializer_list<const char*> scripts) {
    std::filesystem::path source =
        std::getenv("VEYRUNE_SOURCE_DIR") ? std::getenv("VEYRUNE_SOURCE_DIR") : ".";
    for (const char* script : scripts) {
      std::ifstream in(source / "shard" / "scripts" / script, std::ios::binary);
      ASSERT_TRUE(in) << script;
      std::ostringstream text;
      text << in.rdbuf();
      shard_.Write(std::string("scripts/") + script, text.str());
    }
    global_written_ = true;
  }

  void ExpectNoScriptErrors() {
    for (const std::string& line : shard_.Lines()) {
      EXPECT_EQ(line.find("runtime error"), std::string::npos) << line;
      EXPECT_EQ(line.find("Could not start script"), std::string::npos) << line;
    }
  }
};

TEST_F(DemoShardTest, CommandsAndCharacterCreation) {
  ASSERT_NO_FATAL_FAILURE(UseDemoScripts({"global.pas", "misc/onlogin.pas", "misc/onlogout.pas", "misc/oncreate.pas",
                                          "cmd/help.pas", "cmd/go.pas", "cmd/add.pas", "cmd/remove.pas"}));
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann"}}));
  EXPECT_TRUE(shard_.WaitForLine("Kestrimar: Ann (player 1) has entered the world.")) << shard_.Transcript();
  // The commands answer in the asking player's client.
  auto told = [this](const std::string& text) { return WaitForText(client(1), kSystem, text).has_value(); };

  Say(1, "#help");
  EXPECT_TRUE(told("Commands of Kestrimar: #help, #where, #who, #emote; for privileged players #go, #add, #remove, "
                   "#hide, #show, #save, #kick."));
  Say(1, "#HELP #Help");
  EXPECT_TRUE(told("#help lists the commands; #help <command> says what one does."));
  Say(1, "#help dance");
  EXPECT_TRUE(told("There is no command #dance."));

  TestClient newcomer;
  ASSERT_TRUE(newcomer.Connect("127.0.0.1", shard_.port()));
  testclient::LoginForm form = testclient::NewCharacterForm("Newt", "pw2");
  form.choice_a = 3;
  form.choice_b = 7;
  ASSERT_TRUE(newcomer.CreateCharacter(form).ok());
  EXPECT_TRUE(shard_.WaitForLine("Kestrimar: a new character came into the world (player 2, choices 3 and 7)."));
  // Pants and a backpack on the newcomer, a hundred gold coins in the pack.
  tdatah& data = TheWorld().data;
  ASSERT_EQ(data.PlayerAt(2)->EquippedItemsCount(), 2u);
  std::vector<uint32_t> worn_types;
  uint32_t backpack = 0;
  for (uint32_t id : data.PlayerAt(2)->EquippedItems()) {
    const uint32_t item = data.PrimitiveGetObject(OTITEM, id);
    worn_types.push_back(data.ItemAt(item)->ItemType());
    if (worn_types.back() == 1u) backpack = item;
  }
  std::sort(worn_types.begin(), worn_types.end());
  EXPECT_EQ(worn_types, (std::vector<uint32_t>{1, 9}));
  ASSERT_NE(backpack, 0u);
  ASSERT_EQ(data.ItemAt(backpack)->ContainedItemsCount(), 1u);
  const uint32_t gold = data.PrimitiveGetObject(OTITEM, data.ItemAt(backpack)->ContainedItemsAt(0));
  EXPECT_EQ(data.ItemAt(gold)->ItemType(), 2u);
  EXPECT_EQ(data.ItemAt(gold)->Amount(), 100u);
  EXPECT_EQ(data.ItemAt(gold)->X(), 44u);  // the backpack's default insert position
  EXPECT_EQ(data.ItemAt(gold)->Y(), 65u);

  // Making and removing things is for privileged players; the rest are told.
  Say(1, "#add item 3");
  EXPECT_TRUE(told("Only privileged players may use #add."));
  data.PlayerAt(1)->SetPrivileged(1);
  const uint32_t items_before = static_cast<uint32_t>(data.ListItems().size());
  Say(1, "#add npc");
  EXPECT_TRUE(told("Usage: #add item <type> or #add npc <type>"));
  Say(1, "#add item 999");
  EXPECT_TRUE(told("There is no item type 999."));
  Say(1, "#add item 3");
  auto made = client(1).WaitFor([](const Packet& p) {
    auto text = DecodeText(p);
    return text && text->text.starts_with("Made item ") && text->text.ends_with(" of type 3.");
  });
  EXPECT_TRUE(made);
  ASSERT_EQ(data.ListItems().size(), items_before + 1);
  const uint32_t sword = data.ListItems().back();
  // In front of the player, who faces the way the login left him.
  const uint8_t facing = data.PlayerAt(1)->Facing();
  const int dx[] = {0, 1, 1, 1, 0, -1, -1, -1};
  const int dy[] = {-1, -1, 0, 1, 1, 1, 0, -1};
  EXPECT_EQ(data.ItemAt(sword)->X(), data.PlayerAt(1)->X() + dx[facing & 7]);
  EXPECT_EQ(data.ItemAt(sword)->Y(), data.PlayerAt(1)->Y() + dy[facing & 7]);
  const uint32_t sword_id = data.ItemAt(sword)->ID();
  Say(1, "#remove");
  EXPECT_TRUE(told("Removed object " + std::to_string(sword_id) + "."));
  Say(1, "#remove");
  EXPECT_TRUE(told("There is nothing in front of you to remove."));
  EXPECT_EQ(data.ListItems().size(), items_before);

  // #go takes a privileged player anywhere on the map.
  Say(1, "#go 600");
  EXPECT_TRUE(told("Usage: #go <x> <y>, each from 0 to 1023"));
  Say(1, "#go 600 1024");
  EXPECT_TRUE(told("Usage: #go <x> <y>, each from 0 to 1023"));
  Say(1, "#go 600 610");
  EXPECT_TRUE(told("You are at 600, 610."));
  EXPECT_EQ(data.PlayerAt(1)->X(), 600u);
  EXPECT_EQ(data.PlayerAt(1)->Y(), 610u);

  client(1).Close();
  EXPECT_TRUE(shard_.WaitForLine("Kestrimar: Ann (player 1) has left the world."));
  ExpectNoScriptErrors();
}

// The item scripts of the demo world: a scroll says what it holds, goes into
// a spellbook, the book opens on a double click, its spell is cast by its
// words, and a special action names its item and words.
TEST_F(DemoShardTest, ScrollsSpellbooksSpellsAndSpecialActions) {
  ASSERT_NO_FATAL_FAILURE(UseDemoScripts({"global.pas", "misc/onlogin.pas", "misc/onlogout.pas", "cmd/add.pas",
                                          "item/container.pas", "item/spellbook.pas", "item/scroll.pas",
                                          "misc/onspecact.pas", "skill/magic.pas"}));
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann", 554, 577, false, true}}));
  TestClient& ann = client(1);
  auto told = [&](const std::string& text) { return WaitForText(ann, kSystem, text).has_value(); };
  // "#add item <type>" answers with the new item's ID.
  auto add = [&](int type) -> uint32_t {
    Say(1, "#add item " + std::to_string(type));
    auto made = ann.WaitFor([](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text.starts_with("Made item ");
    });
    if (!made) return 0;
    return static_cast<uint32_t>(std::stoul(DecodeText(*made)->text.substr(10))) | testclient::kItemIdBit;
  };
  const uint32_t book = add(13);
  const uint32_t scroll = add(14);
  const uint32_t chest = add(6);
  ASSERT_NE(book, 0u);
  ASSERT_NE(scroll, 0u);
  ASSERT_NE(chest, 0u);

  ASSERT_TRUE(ann.Send(testclient::BuildDoubleClick(scroll)));
  EXPECT_TRUE(told("The scroll holds Light source: Quas In Lor."));
  ASSERT_TRUE(ann.Send(testclient::BuildDoubleClick(book)));
  EXPECT_TRUE(told("The spellbook is empty: put spell scrolls into it."));
  ASSERT_TRUE(ann.Send(testclient::BuildPickUp(scroll, 0)));
  ASSERT_TRUE(ann.Send(testclient::BuildDrop(scroll, 0xFFFF, 0xFFFF, 0, book)));
  ASSERT_TRUE(ann.Send(testclient::BuildDoubleClick(book)));
  // The book's window again, now with the scroll in it (the empty book's
  // window had no contents).
  EXPECT_TRUE(ann.WaitFor([&](const Packet& p) {
    auto contents = testclient::DecodeContainerContents(p);
    return contents && contents->items.size() == 1 && contents->items[0].id == scroll &&
           contents->items[0].container_id == book;
  }));
  ASSERT_TRUE(ann.Send(testclient::BuildSpellWords("Quas In Lor 1 2 3")));
  EXPECT_TRUE(told("You cast spell 0 [1] [2] [3].")) << [&] {
    std::string seen;
    for (const Packet& p : ann.TakeAll()) {
      if (auto text = DecodeText(p)) seen += "[" + text->text + "] ";
    }
    return seen + shard_.Transcript();
  }();
  EXPECT_TRUE(ann.WaitFor([](const Packet& p) { return p.type == testclient::kLightLevelType; }));

  ASSERT_TRUE(ann.Send(testclient::BuildSpecialAction(std::to_string(chest) + " a b c")));
  EXPECT_TRUE(told("Special action on item " + std::to_string(chest & ~testclient::kItemIdBit) + ": [a] [b] [c]"));
  ASSERT_TRUE(ann.Send(testclient::BuildDoubleClick(chest)));
  EXPECT_TRUE(ann.WaitFor([&](const Packet& p) {
    auto gump = testclient::DecodeOpenGump(p);
    return gump && gump->id == chest && gump->gump == 73;
  }));
  ExpectNoScriptErrors();
}

// The first start places the town guard and the house door; the guard walks
// his round and answers whoever speaks near him.
TEST_F(DemoShardTest, TheTownGuardWalksHisRoundAndGreetsSpeakers) {
  ASSERT_NO_FATAL_FAILURE(UseDemoScripts({"global.pas", "misc/onstart.pas", "misc/onlogin.pas", "misc/onlogout.pas",
                                          "npc/guard.pas", "item/door.pas"}));
  ASSERT_NO_FATAL_FAILURE(StartWith({{"Ann", 556, 577}}));
  ASSERT_TRUE(shard_.WaitForLine("Kestrimar: the town guard, the merchant, a rabbit, the house with its chest and the "
                                 "notice board are in place."));
  tdatah& data = TheWorld().data;
  const std::vector<uint32_t> npcs = data.ListNpcs();
  const auto guard_at = std::find_if(npcs.begin(), npcs.end(), [&](uint32_t n) { return data.NpcAt(n)->NpcType() == 1; });
  ASSERT_NE(guard_at, npcs.end());
  const uint32_t guard = *guard_at;
  EXPECT_EQ(data.NpcAt(guard)->Name(), "a town guard");
  EXPECT_EQ(data.NpcAt(guard)->EquippedItemsCount(), 2u);  // his sword and tunic
  const std::vector<uint32_t> items = data.ListItems();
  const auto door = std::find_if(items.begin(), items.end(), [&](uint32_t i) { return data.ItemAt(i)->ItemType() == 5; });
  ASSERT_NE(door, items.end());
  EXPECT_EQ(data.ItemAt(*door)->X(), 555u);
  EXPECT_EQ(data.ItemAt(*door)->Y(), 585u);

  Say(1, "Good evening!");
  auto greeting = client(1).WaitFor([](const Packet& p) {
    auto text = DecodeText(p);
    return text && text->mode == kSpeech && text->text == "Well met, Ann. Keep the peace!";
  });
  ASSERT_TRUE(greeting);
  EXPECT_EQ(DecodeText(*greeting)->speaker_name, "a town guard");
  EXPECT_TRUE(WaitUntil([&] { return data.NpcAt(guard)->X() != 556 || data.NpcAt(guard)->Y() != 579; }));
  ExpectNoScriptErrors();
}

}  // namespace
}  // namespace veyrune
