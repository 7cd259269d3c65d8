// The client packets against their bytes written out by hand.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client_packets.h"

namespace veyrune::testclient {
namespace {

using Bytes = std::vector<uint8_t>;

// One client packet to check. The builder has already run when the case is stored, so built holds
// finished bytes. The name becomes part of the test's name, so it must be unique and use letters,
// digits and underscores.
struct BuilderCase {
  const char* name;
  Bytes built;
  Bytes expected;
};

class BuilderBytes : public testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderBytes, MatchHandWrittenBytes) {
  EXPECT_EQ(GetParam().built, GetParam().expected);
}

// The packets share a four-byte header: marker, type and a big-endian length that counts the whole
// packet. For "walk" that is 01, 04 and 00 06, then direction 03 and sequence 2A. Some fields have
// their own rules: speech sends its colour as blue, green, red, and a drop sends z as one signed
// byte, so 555, 577, -2 becomes 02 2B, 02 41, FE. In "raw_lying_length" the length field says 3
// while five bytes go out, so BuildRaw writes the given length as it stands.
INSTANTIATE_TEST_SUITE_P(
    ClientPackets, BuilderBytes,
    testing::Values(
        BuilderCase{"walk", BuildWalk(3, 0x2A), {0x01, 0x04, 0x00, 0x06, 0x03, 0x2A}},
        BuilderCase{"run", BuildWalk(2 | kRunningFlag, 255), {0x01, 0x04, 0x00, 0x06, 0x82, 0xFF}},
        BuilderCase{"walk_other_marker", BuildWalk(0, 0, 0x7F), {0x7F, 0x04, 0x00, 0x06, 0x00, 0x00}},
        BuilderCase{"speech",
                    BuildSpeech("Hi", Colour{.red = 0x11, .green = 0x22, .blue = 0x33}),
                    {0x01, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x33, 0x22, 0x11, 'H', 'i', 0x00}},
        BuilderCase{"attack", BuildAttack(0x01020304), {0x01, 0x0B, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04}},
        BuilderCase{"double_click", BuildDoubleClick(0x40000005),
                    {0x01, 0x0C, 0x00, 0x08, 0x40, 0x00, 0x00, 0x05}},
        BuilderCase{"single_click", BuildSingleClick(7), {0x01, 0x11, 0x00, 0x08, 0x00, 0x00, 0x00, 0x07}},
        BuilderCase{"pick_up", BuildPickUp(0x40000010, 3),
                    {0x01, 0x0E, 0x00, 0x0A, 0x40, 0x00, 0x00, 0x10, 0x00, 0x03}},
        BuilderCase{"drop_on_ground", BuildDrop(0x40000010, 555, 577, -2, kGroundTarget),
                    {0x01, 0x0F, 0x00, 0x11, 0x40, 0x00, 0x00, 0x10, 0x02, 0x2B, 0x02, 0x41, 0xFE, 0x0F, 0xFF,
                     0xFF, 0xFF}},
        BuilderCase{"drop_into_container_default_place",
                    BuildDrop(0x10, kDefaultInsertPosition, kDefaultInsertPosition, 0, 0x40000020),
                    {0x01, 0x0F, 0x00, 0x11, 0x00, 0x00, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x40, 0x00,
                     0x00, 0x20}},
        BuilderCase{"special_action", BuildSpecialAction("12 3"),
                    {0x01, 0x17, 0x00, 0x0A, '/', '1', '2', ' ', '3', 0x00}},
        BuilderCase{"spell_words", BuildSpellWords("In Lor"),
                    {0x01, 0x17, 0x00, 0x0C, 0x27, 'I', 'n', ' ', 'L', 'o', 'r', 0x00}},
        BuilderCase{"open_spellbook", BuildOpenSpellbook(), {0x01, 0x17, 0x00, 0x06, 'C', 0x00}},
        BuilderCase{"board_command", BuildBoardCommand("list"),
                    {0x01, 0x17, 0x00, 0x0A, ' ', 'l', 'i', 's', 't', 0x00}},
        BuilderCase{"equip", BuildEquip(0x40000030, 0x00000009),
                    {0x01, 0x18, 0x00, 0x0D, 0x40, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x09}},
        BuilderCase{"status_query", BuildObjectQuery(kQueryStatus, 0x0A0B0C0D),
                    {0x01, 0x64, 0x00, 0x09, 0x04, 0x0A, 0x0B, 0x0C, 0x0D}},
        BuilderCase{"skills_query", BuildObjectQuery(kQuerySkills, 2),
                    {0x01, 0x64, 0x00, 0x09, 0xFE, 0x00, 0x00, 0x00, 0x02}},
        BuilderCase{"ad_click", BuildAdClick(0x00ABCDEF),
                    {0x01, 0x6E, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0xEF}},
        BuilderCase{"raw_lying_length", BuildRaw(0x00, 0x99, 3, Bytes{0xAA}), {0x00, 0x99, 0x00, 0x03, 0xAA}},
        BuilderCase{"raw_of_length", BuildRaw(0x63, 7), {0x01, 0x63, 0x00, 0x07, 0x00, 0x00, 0x00}}),
    [](const testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

// The text starts at offset 84 whatever the subject's length. Here "there" takes 84 to 88 and its
// NUL sits at 89, which makes 90 bytes, the number also expected in the low length byte. The loop
// checks that the space after "Hi" is zero up to the text.
TEST(BoardPostBuilder, SubjectFieldThenTextAfterTheUnusedByte) {
  Bytes post = BuildBoardPost("Hi", "there");
  ASSERT_EQ(post.size(), 85u + 5u);
  Bytes head{0x01, 0xB6, 0x00, 90, 'H', 'i'};
  EXPECT_EQ(Bytes(post.begin(), post.begin() + 6), head);
  for (size_t i = 6; i < 84; ++i) EXPECT_EQ(post[i], 0) << "offset " << i;
  EXPECT_EQ(std::string(post.begin() + 84, post.end() - 1), "there");
  EXPECT_EQ(post.back(), 0);
}

TEST(LoginBuilder, EveryFieldAtItsOffset) {
  LoginForm form;
  form.player_id = 0x01020304;
  form.name = "Ann";
  form.homepage = "home";
  form.email = "a@b";
  form.real_name = "Ann Smith";
  form.pc_info = "pc";
  form.password = "pw";
  form.sex = 1;
  form.strength = 60;
  form.dexterity = 50;
  form.intelligence = 40;
  form.choice_a = 7;
  form.choice_b = 9;
  Bytes login = BuildLogin(form);
  ASSERT_EQ(login.size(), 10099u);

  // Starting from zeros means that bytes not set below are checked as well: the gaps at 8 to 11
  // and at 592, the padding after each text and the long tail after 594. A stray write anywhere in
  // the packet fails the comparison.
  Bytes expected(10099, 0);
  expected[0] = 0x01;
  expected[1] = 0x01;
  expected[2] = 0x27;  // 10099
  expected[3] = 0x73;
  expected[4] = 0x01;
  expected[5] = 0x02;
  expected[6] = 0x03;
  expected[7] = 0x04;
  // Copies the characters without a terminator; the zeros already in the buffer provide the
  // padding.
  auto put = [&](size_t offset, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) expected[offset + i] = static_cast<uint8_t>(text[i]);
  };
  put(12, "Ann");
  put(42, "home");
  put(174, "a@b");
  put(302, "Ann Smith");
  put(430, "pc");
  put(558, "pw");
  expected[588] = 1;
  expected[589] = 60;
  expected[590] = 50;
  expected[591] = 40;
  expected[593] = 7;
  expected[594] = 9;
  EXPECT_EQ(login, expected);
}

// Both fields are 30 bytes wide, 12 to 41 and 558 to 587, so 30 characters leave no room for a
// NUL. Bytes 42 and 588 belong to the next fields, homepage and sex, which this form leaves unset;
// zeros there show that nothing spilled over.
TEST(LoginBuilder, FullWidthNameAndPasswordFillTheirFieldsWithoutNul) {
  LoginForm form;
  form.name = std::string(30, 'n');
  form.password = std::string(30, 'p');
  Bytes login = BuildLogin(form);
  EXPECT_EQ(std::string(login.begin() + 12, login.begin() + 42), form.name);
  EXPECT_EQ(login[42], 0);
  EXPECT_EQ(std::string(login.begin() + 558, login.begin() + 588), form.password);
  EXPECT_EQ(login[588], 0);
}

TEST(BuilderLimits, RefuseWhatTheWireCannotCarry) {
  LoginForm long_name;
  // One character more than the 30-byte field holds. The builder must throw and not cut the name
  // short.
  long_name.name = std::string(31, 'n');
  EXPECT_THROW(BuildLogin(long_name), std::invalid_argument);
  EXPECT_THROW(BuildBoardPost(std::string(80, 's'), "t"), std::invalid_argument);
  // Speech adds ten bytes to its text, nine before it and the NUL after it. 65535 - 9 characters
  // would make 65536 bytes, too many for the 16-bit length, while 65535 - 10 fills it exactly.
  EXPECT_THROW(BuildSpeech(std::string(65535 - 9, 'x')), std::invalid_argument);
  EXPECT_NO_THROW(BuildSpeech(std::string(65535 - 10, 'x')));
  EXPECT_THROW(BuildWalk(0, 0, 0x00), std::invalid_argument);
  // A length of 3 is less than the four header bytes, so this form of BuildRaw refuses it. The
  // form that takes a marker and a body accepts the same length, as the raw_lying_length case
  // shows.
  EXPECT_THROW(BuildRaw(0x04, 3), std::invalid_argument);
}

}  // namespace
}  // namespace veyrune::testclient
