/*
 * Runs small generated scripts on a world built in memory and checks what they print, which
 * packets a client receives and what the objects hold afterwards. Scripts name an object by a
 * reference, an index paired with a type, or by the bare index in the "Primitive" functions.
 * Object numbers are pasted into the script text, so the objects must be added before the text is
 * composed. The last test runs with the server inactive, where prints do not appear and marks take
 * their place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/viewer_connection.h"
#include "script_probe.h"

namespace veyrune::script {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Prints a reference as "index/type".
constexpr const char* kShow =
    "function Show(R: TObjectReference): String; begin "
    "Result := IntToStr(GetPrimitiveObjectReference(R)) + '/' + IntToStr(GetObjectType(R)); end;";

// Wraps an expression in a one-statement script, so a test can state the expression and the
// expected console lines side by side.
class ReferenceTest : public testing::ScriptProbeTest {
 protected:
  // The expression must yield a String, which is why callers wrap numbers in IntToStr, Booleans in
  // BoolToStr and references in Show, which the default declarations supply.
  std::vector<std::string> Print(const std::string& expression, const std::string& declarations = kShow) {
    return Run(declarations, "PrintServerMessage(" + expression + ");");
  }
  // The references of a list, each "index/type ".
  std::vector<std::string> List(const std::string& expression) {
    // Each entry ends with a blank, the last one too, so expected texts must end with one. For an
    // empty list the loop runs from 0 to -1, that is not at all, and an empty line is printed.
    return Run(std::string(kShow) + " var A: TObjectArray; k: Integer; s: String;",
               "A := " + expression + "; s := '';\r\nfor k := 0 to Length(A) - 1 do s := s + Show(A[k]) + ' ';\r\n"
               "PrintServerMessage(s);");
  }
};

// Each case asks the same question twice, once by reference and once by type and index, and
// compares the answers.
TEST_F(ReferenceTest, ReferenceFunctionsAgreeWithTheirPrimitives) {
  // No coordinate is 0, so a real answer cannot be mistaken for the 0 of a failed lookup.
  const uint32_t player = AddPlayer(100, 200, 5);
  const uint32_t npc = AddNpc(101, 202, -3);
  const uint32_t item = AddGroundItem(99, 198, 7);
  const std::string p = std::to_string(player), n = std::to_string(npc), i = std::to_string(item);
  struct Case {
    std::string reference_form;
    std::string primitive_form;
  };
  const std::vector<Case> cases = {
      {"GetObjectX(GetObjectReference(OTITEM, " + i + "))", "PrimitiveGetObjectX(OTITEM, " + i + ")"},
      {"GetObjectY(GetObjectReference(OTNPC, " + n + "))", "PrimitiveGetObjectY(OTNPC, " + n + ")"},
      {"GetObjectZ(GetObjectReference(OTNPC, " + n + "))", "PrimitiveGetObjectZ(OTNPC, " + n + ")"},
      {"GetObjectXMain(GetObjectReference(OTPLAYER, " + p + "))", "PrimitiveGetObjectXMain(OTPLAYER, " + p + ")"},
      {"GetObjectID(GetObjectReference(OTITEM, " + i + "))", "PrimitiveGetObjectID(OTITEM, " + i + ")"},
      {"CheckObjectDistance(GetObjectReference(OTPLAYER, " + p + "), GetObjectReference(OTITEM, " + i + "))",
       "PrimitiveCheckObjectDistance(OTPLAYER, " + p + ", OTITEM, " + i + ")"},
      {"CheckObjectToCoordinatesDistance(GetObjectReference(OTNPC, " + n + "), 90, 190, 0)",
       "PrimitiveCheckObjectToCoordinatesDistance(OTNPC, " + n + ", 90, 190, 0)"},
  };
  for (const Case& c : cases) {
    // Both forms are printed by one run on one line, divided by a blank, so they see the same
    // world.
    const std::vector<std::string> lines =
        Run("", "PrintServerMessage(IntToStr(" + c.reference_form + ") + ' ' + IntToStr(" + c.primitive_form + "));");
    // Has to be an ASSERT: lines[0] below is undefined if the script printed nothing.
    ASSERT_EQ(lines.size(), 1u) << c.reference_form;
    const std::string& line = lines[0];
    const size_t blank = line.find(' ');
    EXPECT_EQ(line.substr(0, blank), line.substr(blank + 1)) << c.reference_form;
    // Two forms that both fail with 0 would agree as well; this check rules that out.
    EXPECT_NE(line.substr(0, blank), "0") << c.reference_form;
  }
}

// The fixed value is not the zero of its type in every case: IsAlive and IsMoveable answer True
// for an NPC, and IsStackable does for a player. Scripts that skip their own type test depend on
// these answers.
TEST_F(ReferenceTest, TypeTestedFunctionsGiveTheirFixedValuesForOtherReferences) {
  const uint32_t player = AddPlayer(10, 10);
  const uint32_t npc = AddNpc(11, 11);
  const std::string p = "GetObjectReference(OTPLAYER, " + std::to_string(player) + ")";
  const std::string n = "GetObjectReference(OTNPC, " + std::to_string(npc) + ")";
  struct Case {
    std::string expression;
    std::string printed;
  };
  // The brackets around the real name turn an empty answer into the visible line "[]".
  const std::vector<Case> cases = {
      {"IntToStr(GetAmount(" + p + "))", "0"},
      {"IntToStr(GetMainContainer(" + n + "))", "0"},
      {"BoolToStr(IsAlive(" + n + "), True)", "True"},
      {"BoolToStr(IsStackable(" + p + "), True)", "True"},
      {"BoolToStr(IsContainer(" + n + "), True)", "False"},
      {"GetIP(" + n + ")", "0.0.0.0"},
      // A player that has no connection.
      {"GetIP(" + p + ")", "0.0.0.0"},
      {"IntToStr(GetEventType(GetEvent(" + p + ")))", "0"},
      {"IntToStr(Length(ListItemsInContainer(" + p + ")))", "0"},
      {"Show(IsContainedIn(" + n + "))", "0/0"},
      {"Show(IsEquippedBy(" + p + "))", "0/0"},
      {"Show(FindItemInContainer(" + n + ", 1, True))", "0/0"},
      {"BoolToStr(IsMoveable(" + n + "), True)", "True"},
      {"BoolToStr(IsWeapon(" + p + "), True)", "False"},
      {"IntToStr(GetColor(" + p + "))", "0"},
      {"IntToStr(GetWeaponSpeed(" + n + "))", "0"},
      {"IntToStr(GetNPCType(" + p + "))", "0"},
      {"BoolToStr(IsOnline(" + n + "), True)", "False"},
      {"'[' + GetPlayerRealName(" + n + ") + ']'", "[]"},
  };
  for (const Case& c : cases) {
    // ElementsAre wants exactly this one line, so an additional error line fails the case too.
    EXPECT_THAT(Print(c.expression), ElementsAre(c.printed)) << c.expression;
  }
}

// In the printed pairs type 2 is a player, 3 an NPC and 4 an item; "0/0" stands for no object.
TEST_F(ReferenceTest, ReferenceBuildersPairIndicesWithTheirTypes) {
  const uint32_t player = AddPlayer(300, 300);
  const uint32_t npc = AddNpc(301, 300);
  const uint32_t item = AddGroundItem(302, 300);
  // The ID is a different number from the index: GetObject searches by ID, while the reference it
  // returns holds the index.
  const uint32_t item_id = data().ItemAt(item)->ID();
  const std::string p = std::to_string(player), n = std::to_string(npc), i = std::to_string(item);

  // The type comes with the ID, whatever type the script names.
  EXPECT_THAT(Print("Show(GetObject(OTNPC, " + std::to_string(item_id) + "))"), ElementsAre(i + "/4"));
  EXPECT_THAT(Print("Show(GetObject(OTITEM, 999999))"), ElementsAre("0/0"));
  // OTALL gives an empty list here, though ListObjectsNearLocation below accepts it and lists all
  // three kinds.
  EXPECT_THAT(Print("IntToStr(Length(ListObjects(OTALL)))"), ElementsAre("0"));
  EXPECT_THAT(List("ListObjects(OTNPC)"), ElementsAre(n + "/3 "));
  // Every kind: players, then NPCs, then items.
  EXPECT_THAT(List("ListObjectsNearLocation(OTALL, 300, 300, 5)"), ElementsAre(p + "/2 " + n + "/3 " + i + "/4 "));
  EXPECT_THAT(List("ListObjectsNearLocationAccurate(OTITEM, 300, 300, 0, 5)"), ElementsAre(i + "/4 "));
  // The added player is listed although this test connects no client for it.
  EXPECT_THAT(List("ListOnlinePlayers"), ElementsAre(p + "/2 "));
  EXPECT_THAT(Print("Show(CreateObject(OTNPC, 987654, 1, 1, 0))"), ElementsAre("0/0"));
  // GetObjectReference only pairs its two arguments: neither the type 7 nor the index 12345 has to
  // exist.
  EXPECT_THAT(Print("Show(GetObjectReference(7, 12345))"), ElementsAre("12345/7"));
}

// A failed search in a real container gives index 0 with the item type, "0/4", whereas a reference
// that is no item gives "0/0". A script must therefore test the index, not the type, to learn
// whether something was found.
TEST_F(ReferenceTest, ContainerSearchAnswersWithAnItemReferenceEvenWhenNothingIsFound) {
  const uint32_t bag = AddGroundItem(5, 5);
  data().ItemAt(bag)->SetContainer(1);
  const uint32_t coin = AddItemIn(bag);
  // The searches below ask for type 41, which the bag lacks, and for 42, which is this coin.
  data().ItemAt(coin)->SetItemType(42);
  const std::string b = "GetObjectReference(OTITEM, " + std::to_string(bag) + ")";
  EXPECT_THAT(Print("Show(FindItemInContainer(" + b + ", 41, True))"), ElementsAre("0/4"));
  EXPECT_THAT(Print("Show(FindItemInContainer(" + b + ", 42, False))"), ElementsAre(std::to_string(coin) + "/4"));
  EXPECT_THAT(Print("Show(IsContainedIn(GetObjectReference(OTITEM, " + std::to_string(coin) + ")))"),
              ElementsAre(std::to_string(bag) + "/4"));
  EXPECT_THAT(List("ListItemsInContainer(" + b + ")"), ElementsAre(std::to_string(coin) + "/4 "));
}

// Checks the link from both ends: the sword names its wearer, and the wearer lists the sword. The
// type in the answer matters because an NPC and a player can have the same index.
TEST_F(ReferenceTest, WornItemsNameTheirWearerWithItsType) {
  const uint32_t npc = AddNpc(20, 20);
  const uint32_t sword = AddItemWornBy(OTNPC, npc);
  const std::string s = "GetObjectReference(OTITEM, " + std::to_string(sword) + ")";
  EXPECT_THAT(Print("Show(IsEquippedBy(" + s + "))"), ElementsAre(std::to_string(npc) + "/3"));
  EXPECT_THAT(List("ListEquippedItems(GetObjectReference(OTNPC, " + std::to_string(npc) + "))"),
              ElementsAre(std::to_string(sword) + "/4 "));
}

// Words and double words go into the packet with their high byte first: 8 becomes 00 08, and
// $01020304 becomes 01 02 03 04.
TEST_F(ReferenceTest, ScriptPacketsReachTheClientAsBuilt) {
  const uint32_t player = AddPlayer(40, 40);
  const uint32_t npc = AddNpc(41, 40);
  // The client has to be connected before the script runs to receive what it sends.
  rules::testing::ViewerConnection client(player);
  const std::string body =
      "AddByte(P, $FE); AddByte(P, $EE); AddWord(P, 8); AddDWord(P, $01020304);\r\n"
      // An NPC reference is no addressee: nothing goes anywhere.
      "SendPacket(P, GetObjectReference(OTNPC, " + std::to_string(npc) + "));\r\n"
      "SendPacket(P, GetObjectReference(OTPLAYER, " + std::to_string(player) + "));\r\n"
      "PrimitiveSendPacket(P, " + std::to_string(player) + ");";
  EXPECT_THAT(Run("var P: TArrayOfByte;", body), Not(Contains(HasSubstr("error"))));
  const std::vector<uint8_t> packet{0xFE, 0xEE, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04};
  // Two equal packets, one sent by player reference and one by PrimitiveSendPacket with the bare
  // index. A third would mean that the NPC reference had been served.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(packet, packet));
}

TEST_F(ReferenceTest, OpenContainerNeedsAPlayerReference) {
  const uint32_t player = AddPlayer(60, 60);
  const uint32_t npc = AddNpc(61, 60);
  // The NPC's index is also a player's: an untested reference would open
  // the bag on that player's client.
  ASSERT_EQ(npc, player);
  const uint32_t bag = AddGroundItem(60, 61);
  data().ItemAt(bag)->SetContainer(1);
  rules::testing::ViewerConnection client(player);
  const std::string b = "GetObjectReference(OTITEM, " + std::to_string(bag) + ")";
  Run("", "OpenContainer(GetObjectReference(OTNPC, " + std::to_string(npc) + "), " + b + ");");
  // Nothing may have arrived yet, which also makes sure that the packets found after the second
  // run come from that run.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre());
  Run("", "OpenContainer(GetObjectReference(OTPLAYER, " + std::to_string(player) + "), " + b + ");");
  EXPECT_FALSE(client.PacketsSoFar().empty());
}

// The flag is set through a reference for the player and through the primitive for the NPC, so
// both ways in are covered.
TEST_F(ReferenceTest, CriminalFlagOfPlayersAndNpcs) {
  const uint32_t player = AddPlayer(70, 70);
  const uint32_t npc = AddNpc(71, 70);
  Run("", "SetCriminal(GetObjectReference(OTPLAYER, " + std::to_string(player) + "));\r\n"
          "PrimitiveSetCriminal(OTNPC, " + std::to_string(npc) + ");");
  EXPECT_EQ(data().PlayerAt(player)->Criminal(), 1u);
  EXPECT_EQ(data().NpcAt(npc)->Criminal(), 1u);
  Run("", "SetInnocent(GetObjectReference(OTNPC, " + std::to_string(npc) + "));");
  EXPECT_EQ(data().NpcAt(npc)->Criminal(), 0u);
  // Clearing the NPC must leave the player alone; a mix-up of the two lists would show here when
  // both have the same index.
  EXPECT_EQ(data().PlayerAt(player)->Criminal(), 1u);
}

// The script hands over numbers wider than some fields: they keep their
// low bits, as the field holds them.
TEST_F(ReferenceTest, ValuesWiderThanTheirFieldKeepTheirLowBits) {
  const uint32_t npc = AddNpc(12, 12);
  const uint32_t weapon = AddGroundItem(13, 12);
  data().ItemAt(weapon)->SetWeapon(1);
  data().ItemAt(weapon)->SetArmor(1);
  const std::string n = "GetObjectReference(OTNPC, " + std::to_string(npc) + ")";
  const std::string w = "GetObjectReference(OTITEM, " + std::to_string(weapon) + ")";
  // The setters and getters run in one script, so the printed line shows what the fields kept, not
  // what was handed over.
  const std::vector<std::string> lines = Run("var k: Integer;",
      "k := 300; SetSex(" + n + ", k); SetWeaponSpeed(" + w + ", k + 213); SetWeaponDamage(" + w + ", -1);\r\n"
      "SetArmorStrength(" + w + ", 65538); SetLevel(" + n + ", 200);\r\n"
      "PrintServerMessage(IntToStr(GetSex(" + n + ")) + ' ' + IntToStr(GetWeaponSpeed(" + w + ")) + ' ' + "
      "IntToStr(GetWeaponDamage(" + w + ")) + ' ' + IntToStr(GetArmorStrength(" + w + ")) + ' ' + "
      "IntToStr(GetLevel(" + n + ")));");
  // 300 is 256 + 44 and keeps 44; 300 + 213 = 513 is 2 * 256 + 1 and keeps 1; -1 has all bits set
  // and reads as 255; 65538 is 65536 + 2 and keeps 2. The level 200 fits and comes back unchanged,
  // not as a negative number.
  EXPECT_THAT(lines, ElementsAre("44 1 255 2 200"));
}

// IsContainer still reads the item's flag and IsAlive still answers True for an NPC, but amounts
// read 0, GetObject finds nothing and AddByte leaves its array empty.
TEST_F(ReferenceTest, WhileInactiveTypeTestsStillAnswerAndEverythingElseIsEmpty) {
  const uint32_t item = AddGroundItem(80, 80);
  data().ItemAt(item)->SetContainer(1);
  data().ItemAt(item)->SetStackable(1);
  // With a real amount of 12, the 0 that the script sees can only come from the inactive state.
  data().ItemAt(item)->SetAmount(12);
  const std::string it = "GetObjectReference(OTITEM, " + std::to_string(item) + ")";
  // Each check leaves a mark only when it holds: nothing prints while the
  // server is not active.
  const std::string body =
      "if IsContainer(" + it + ") then StartScript(STMISC, 'container', '', '', '', '', '');\r\n"
      "if PrimitiveIsContainer(" + std::to_string(item) + ") then StartScript(STMISC, 'primitive', '', '', '', '', '');\r\n"
      "if IsAlive(GetObjectReference(OTNPC, 1)) then StartScript(STMISC, 'alive', '', '', '', '', '');\r\n"
      "if GetAmount(" + it + ") = 0 then StartScript(STMISC, 'no_amount', '', '', '', '', '');\r\n"
      "if GetIP(GetObjectReference(OTNPC, 1)) = '0.0.0.0' then StartScript(STMISC, 'ip', '', '', '', '', '');\r\n"
      "if Show(GetObject(OTITEM, " + std::to_string(data().ItemAt(item)->ID()) +
      ")) = '0/0' then StartScript(STMISC, 'no_object', '', '', '', '', '');\r\n"
      "AddByte(P, 1); if Length(P) = 0 then StartScript(STMISC, 'no_byte', '', '', '', '', '');";
  // RunInactive holds the script in a wait loop until the server has become inactive, so every
  // check in the body runs in that state.
  const std::vector<std::string> lines = RunInactive(std::string(kShow) + " var P: TArrayOfByte;", body);
  // One mark for each condition in the body, under the same name; a condition that does not hold
  // shows up as its missing mark.
  for (const char* mark : {"container", "primitive", "alive", "no_amount", "ip", "no_object", "no_byte"}) {
    EXPECT_THAT(lines, Contains(MarkLine(mark))) << mark;
  }
}

}  // namespace
}  // namespace veyrune::script
