// The server packets decoded from bytes laid out by hand, and refused when
// their length is not theirs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server_packets.h"

namespace veyrune::testclient {
namespace {

using Bytes = std::vector<uint8_t>;

// Hand layout of a packet: appends big-endian numbers and padded texts.
struct Layout {
  // The adders return the object itself, so a packet reads as one chain in wire order. The length
  // field is not worked out from what is added.
  Bytes bytes;
  Layout& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // High byte first: 0x0481 becomes 04 81.
  Layout& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Layout& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  // Writes exactly width bytes: a shorter text is padded with zeros, a longer one is cut. No
  // terminator is added when the text fills the width, so packets that end in a NUL add it with
  // u8(0).
  Layout& text(std::string_view t, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(i < t.size() ? uint8_t(t[i]) : 0);
    return *this;
  }
  Layout& zeros(size_t n) { return text("", n); }
};

// The length is what the caller says the whole packet measures, these four bytes included. Keep it
// in step with the fields when a layout changes, or the decoders refuse the packet.
Layout Header(uint8_t type, uint16_t length) { return Layout{}.u8(0xFE).u8(type).u16(length); }

// The long status form. The part up to the status flag is 43 bytes, as in OtherStatus; sex, seven
// 16-bit numbers, two 32-bit ones and a last 16-bit one add 25 and make 68.
Bytes OwnStatus() {
  return Header(0x33, 68)
      .u32(42).text("Ann", 30).u16(55).u16(60).u8(1).u8(1)
      .u16(60).u16(50).u16(40).u16(35).u16(40).u16(45).u16(50)
      .u32(1234).u32(900).u16(2)
      .bytes;
}
// Same type as OwnStatus but it stops after the status flag: 4 + 4 + 30 + 2 + 2 + 1 = 43. The
// length is what tells the two forms apart.
Bytes OtherStatus() { return Header(0x33, 43).u32(43).text("Bob", 30).u16(10).u16(20).u8(1).bytes; }
// The z byte 0xFB is signed and decodes to -5.
Bytes DrawItem() {
  return Header(0x35, 21).u32(0x40000007).u16(3821).u8(0).u16(5).u16(554).u16(577).u8(2).u8(0xFB).u16(0x0481).bytes;
}
Bytes Confirm() { return Header(0x36, 26).u32(42).u32(0).u16(1).zeros(12).bytes; }
// 45 bytes come before the text and one NUL after it, hence 46 plus the five letters. The colour
// is laid out blue, green, red, so 30 20 10 decodes to red 0x10.
Bytes Speech() {
  return Header(0x37, 46 + 5).u32(42).u16(0).u8(0).u8(0).u8(0x30).u8(0x20).u8(0x10).text("Ann", 30).text("hello", 5).u8(0).bytes;
}
Bytes Remove() { return Header(0x3A, 8).u32(0x40000009).bytes; }
Bytes Self() { return Header(0x3E, 19).u32(42).u16(1).u8(0).u16(554).u16(576).u8(0).u8(0).u8(4).u8(0xFF).bytes; }
// The last byte, 0xF6, is a signed z of -10.
Bytes Refuse() { return Header(0x3F, 11).u8(9).u16(554).u16(576).u8(0).u8(0xF6).bytes; }
Bytes Accept() { return Header(0x40, 5).u8(200).bytes; }
Bytes Gump() { return Header(0x42, 10).u32(42).u16(10).bytes; }
Bytes InContainer() {
  return Header(0x43, 23).u32(0x40000011).u16(7981).u8(0).u16(8).u16(40).u16(50).u32(0x40000010).u16(3).bytes;
}
Bytes DragRefusedBytes() { return Header(0x45, 4).bytes; }
Bytes Settings() { return Header(0x4C, 20).u32(42).zeros(11).u8(5).bytes; }
Bytes EquipBytes() { return Header(0x4D, 18).u32(0x40000012).u16(3701).u8(0).u8(9).u32(42).u16(0x21).bytes; }
// The ten skills get 10, 20 and so on up to 100. As no two are equal, a decoder that reads a skill
// from the wrong place gives a wrong number.
Bytes SkillsBytes() {
  Layout l = Header(0x6F, 25).u8(0);
  for (uint16_t i = 0; i < 10; ++i) l.u16(uint16_t(10 * (i + 1)));
  return l.bytes;
}
// Six bytes of header and count, then 19 for each record: 4 + 2 + 1 + 2 + 2 + 2 + 4 + 2. The two
// records differ in ID, graphic, amount, place and colour, so a wrong step between them is
// noticed.
Bytes Contents() {
  return Header(0x71, 6 + 2 * 19).u16(2)
      .u32(0x40000021).u16(3821).u8(0).u16(100).u16(10).u16(20).u32(0x40000020).u16(0)
      .u32(0x40000022).u16(7981).u8(0).u16(8).u16(30).u16(40).u32(0x40000020).u16(7)
      .bytes;
}
Bytes Announce() { return Header(0xA6, 13 + 3).zeros(8).text("Ann", 3).u8(0).bytes; }
Bytes RefreshFirst() { return Header(0xA8, 9).u32(42).u8(1).bytes; }
Bytes BoardHeaderBytes() { return Header(0xB4, 9 + 2).u32(1).text("Hi", 2).u8(0).bytes; }
// Subject and text share one string with a carriage return between them. The 6 covers the header,
// that separator and the closing NUL.
Bytes BoardPostBytes() { return Header(0xB5, 6 + 2 + 5).text("Hi\rthere", 8).u8(0).bytes; }
Bytes Refused() { return Header(0xB7, 5).u8(1).bytes; }
Bytes AnimationBytes() { return Header(0x4E, 13).u8(0x0C).u32(42).u32(42).bytes; }
Bytes Sound() { return Header(0xB8, 15).u8(0).u16(0x0123).zeros(8).bytes; }
// The length field says 15 but the packet is five bytes in all. The light decoder is expected to
// take it in this form and also with a length field of 5.
Bytes Light() { return Header(0xA9, 15).u8(9).bytes; }

TEST(Decoders, OwnAndOtherStatus) {
  // The decoders return an optional. Each result is asserted before it is read, since reading an
  // empty one is undefined behaviour.
  auto own = DecodeStatus(OwnStatus());
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->own);
  EXPECT_EQ(own->id, 42u);
  EXPECT_EQ(own->name, "Ann");
  EXPECT_EQ(own->hits, 55);
  EXPECT_EQ(own->max_hits, 60);
  EXPECT_EQ(own->status_flag, 1);
  EXPECT_EQ(own->sex, 1);
  EXPECT_EQ(own->strength, 60);
  EXPECT_EQ(own->dexterity, 50);
  EXPECT_EQ(own->intelligence, 40);
  EXPECT_EQ(own->mana, 35);
  EXPECT_EQ(own->max_mana, 40);
  EXPECT_EQ(own->fatigue, 45);
  EXPECT_EQ(own->max_fatigue, 50);
  EXPECT_EQ(own->experience, 1234u);
  EXPECT_EQ(own->level_experience, 900u);
  EXPECT_EQ(own->level_minus_one, 2);

  auto other = DecodeStatus(OtherStatus());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->own);
  EXPECT_EQ(other->id, 43u);
  EXPECT_EQ(other->name, "Bob");
  EXPECT_EQ(other->hits, 10);
  EXPECT_EQ(other->max_hits, 20);
  // The short form carries no strength, so the field must be left at zero.
  EXPECT_EQ(other->strength, 0);
}

TEST(Decoders, ObjectsAndTheirPlaces) {
  auto draw = DecodeDrawObject(DrawItem());
  ASSERT_TRUE(draw);
  EXPECT_EQ(draw->id, 0x40000007u);
  EXPECT_EQ(draw->graphic, 3821);
  EXPECT_EQ(draw->amount, 5);
  EXPECT_EQ(draw->x, 554);
  EXPECT_EQ(draw->y, 577);
  EXPECT_EQ(draw->facing, 2);
  EXPECT_EQ(draw->z, -5);
  EXPECT_EQ(draw->color, 0x0481);

  auto self = DecodeDrawSelf(Self());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->id, 42u);
  EXPECT_EQ(self->graphic, 1);
  EXPECT_EQ(self->x, 554);
  EXPECT_EQ(self->y, 576);
  EXPECT_EQ(self->facing, 4);
  EXPECT_EQ(self->z, -1);

  auto removed = DecodeRemoveObject(Remove());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, 0x40000009u);

  auto item = DecodeContainerItem(InContainer());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, 0x40000011u);
  EXPECT_EQ(item->graphic, 7981);
  EXPECT_EQ(item->amount, 8);
  EXPECT_EQ(item->x, 40);
  EXPECT_EQ(item->y, 50);
  EXPECT_EQ(item->container_id, 0x40000010u);
  EXPECT_EQ(item->color, 3);

  auto contents = DecodeContainerContents(Contents());
  ASSERT_TRUE(contents);
  // Asserted, not just expected, because the lines below index the items and would read past the
  // end of a shorter list.
  ASSERT_EQ(contents->items.size(), 2u);
  EXPECT_EQ(contents->items[0].id, 0x40000021u);
  EXPECT_EQ(contents->items[0].amount, 100);
  EXPECT_EQ(contents->items[1].graphic, 7981);
  EXPECT_EQ(contents->items[1].x, 30);
  EXPECT_EQ(contents->items[1].y, 40);
  EXPECT_EQ(contents->items[1].container_id, 0x40000020u);
  EXPECT_EQ(contents->items[1].color, 7);

  auto equip = DecodeEquip(EquipBytes());
  ASSERT_TRUE(equip);
  EXPECT_EQ(equip->item_id, 0x40000012u);
  EXPECT_EQ(equip->graphic, 3701);
  EXPECT_EQ(equip->layer, 9);
  EXPECT_EQ(equip->holder_id, 42u);
  EXPECT_EQ(equip->color, 0x21);

  auto refresh = DecodeAppearanceRefresh(RefreshFirst());
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->id, 42u);
  EXPECT_EQ(refresh->flag, 1);

  auto gump = DecodeOpenGump(Gump());
  ASSERT_TRUE(gump);
  EXPECT_EQ(gump->id, 42u);
  EXPECT_EQ(gump->gump, kPaperdollGump);

  auto skills = DecodeSkills(SkillsBytes());
  ASSERT_TRUE(skills);
  // First, fourth and last of the ten values, which ties these skill names to their places on the
  // wire.
  EXPECT_EQ((*skills)[Skill::kMagicDefense], 10);
  EXPECT_EQ((*skills)[Skill::kHiding], 40);
  EXPECT_EQ((*skills)[Skill::kRangedWeapons], 100);
}

TEST(Decoders, LoginWalkAndText) {
  auto confirm = DecodeLoginConfirm(Confirm());
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->id, 42u);
  EXPECT_EQ(confirm->graphic, 1);

  auto settings = DecodeLoginSettings(Settings());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->id, 42u);
  EXPECT_EQ(settings->last_byte, 5);

  auto refused = DecodeLoginRefused(Refused());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, kRefusedNoSuchPlayer);

  auto announce = DecodeNameAnnounce(Announce());
  ASSERT_TRUE(announce);
  EXPECT_EQ(announce->name, "Ann");

  auto accept = DecodeWalkAccept(Accept());
  ASSERT_TRUE(accept);
  // 200 is above 127, so this would fail if the sequence were read as a signed byte.
  EXPECT_EQ(accept->sequence, 200);

  auto refuse = DecodeWalkRefuse(Refuse());
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->sequence, 9);
  EXPECT_EQ(refuse->x, 554);
  EXPECT_EQ(refuse->y, 576);
  EXPECT_EQ(refuse->facing, 0);
  EXPECT_EQ(refuse->z, -10);

  auto speech = DecodeText(Speech());
  ASSERT_TRUE(speech);
  EXPECT_EQ(speech->speaker_id, 42u);
  EXPECT_EQ(speech->mode, kSpeechMode);
  EXPECT_EQ(speech->colour, (Colour{.red = 0x10, .green = 0x20, .blue = 0x30}));
  EXPECT_EQ(speech->speaker_name, "Ann");
  EXPECT_EQ(speech->text, "hello");

  // This packet has nothing after its header, so being accepted is the whole result.
  EXPECT_TRUE(DecodeDragRefused(DragRefusedBytes()));
}

TEST(Decoders, BoardAndScriptEffects) {
  auto header = DecodeBoardHeader(BoardHeaderBytes());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->post_number, 1u);
  EXPECT_EQ(header->subject, "Hi");

  auto post = DecodeBoardPost(BoardPostBytes());
  ASSERT_TRUE(post);
  EXPECT_EQ(post->subject, "Hi");
  EXPECT_EQ(post->text, "there");
  Bytes no_separator = Header(0xB5, 6 + 7).text("Hithere", 7).u8(0).bytes;
  EXPECT_FALSE(DecodeBoardPost(no_separator));

  auto animation = DecodeAnimation(AnimationBytes());
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->animation, 0x0C);
  EXPECT_EQ(animation->id, 42u);
  EXPECT_EQ(animation->repeated_id, 42u);

  auto sound = DecodeSoundEffect(Sound());
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->effect, 0x0123);

  auto light = DecodeLightLevel(Light());
  ASSERT_TRUE(light);
  EXPECT_EQ(light->level, 9);
  EXPECT_TRUE(DecodeLightLevel(Header(0xA9, 5).u8(9).bytes));
}

// Every decoder with a sound packet of its type, to be cut and stretched.
struct DecoderCase {
  const char* name;
  Bytes packet;
  // Hides the differing result types of the decoders behind a plain yes or no, so that one table
  // can hold them together.
  std::function<bool(const Bytes&)> decodes;
};

// Wraps a decoder so that it reports just whether it produced a value. The span covers exactly the
// vector's bytes, so the decoder sees the true size of a cut or stretched packet.
template <class Decoder>
std::function<bool(const Bytes&)> Accepts(Decoder decoder) {
  return [decoder](const Bytes& b) { return decoder(std::span<const uint8_t>(b)).has_value(); };
}

// The table behind the length tests; a new decoder gets those checks by adding a row with a valid
// packet. DecodeStatus has two rows because it accepts two lengths. The names end up in the test
// names and must differ.
std::vector<DecoderCase> AllDecoders() {
  return {
      {"own_status", OwnStatus(), Accepts(DecodeStatus)},
      {"other_status", OtherStatus(), Accepts(DecodeStatus)},
      {"draw_object", DrawItem(), Accepts(DecodeDrawObject)},
      {"login_confirm", Confirm(), Accepts(DecodeLoginConfirm)},
      {"text", Speech(), Accepts(DecodeText)},
      {"remove_object", Remove(), Accepts(DecodeRemoveObject)},
      {"draw_self", Self(), Accepts(DecodeDrawSelf)},
      {"walk_refuse", Refuse(), Accepts(DecodeWalkRefuse)},
      {"walk_accept", Accept(), Accepts(DecodeWalkAccept)},
      {"open_gump", Gump(), Accepts(DecodeOpenGump)},
      {"container_item", InContainer(), Accepts(DecodeContainerItem)},
      {"drag_refused", DragRefusedBytes(), Accepts(DecodeDragRefused)},
      {"login_settings", Settings(), Accepts(DecodeLoginSettings)},
      {"equip", EquipBytes(), Accepts(DecodeEquip)},
      {"skills", SkillsBytes(), Accepts(DecodeSkills)},
      {"container_contents", Contents(), Accepts(DecodeContainerContents)},
      {"name_announce", Announce(), Accepts(DecodeNameAnnounce)},
      {"appearance_refresh", RefreshFirst(), Accepts(DecodeAppearanceRefresh)},
      {"board_header", BoardHeaderBytes(), Accepts(DecodeBoardHeader)},
      {"board_post", BoardPostBytes(), Accepts(DecodeBoardPost)},
      {"login_refused", Refused(), Accepts(DecodeLoginRefused)},
      {"animation", AnimationBytes(), Accepts(DecodeAnimation)},
      {"sound_effect", Sound(), Accepts(DecodeSoundEffect)},
      {"light_level", Light(), Accepts(DecodeLightLevel)},
  };
}

class DecoderLength : public testing::TestWithParam<DecoderCase> {};

// Cuts the packet at each size from 0 to one byte short. The length field stays as it was, so a
// cut own status of 43 bytes must be refused too, although 43 is the size of the other status
// form: its field still says 68.
TEST_P(DecoderLength, RefusesEveryShorterPacketAndALongerOne) {
  const DecoderCase& c = GetParam();
  // Checked first, because a packet that is refused anyway would let the refusals below pass
  // without proving anything.
  ASSERT_TRUE(c.decodes(c.packet)) << "the sound packet itself";
  // Each prefix is a separate allocation of exactly that size, so a read past
  // its end shows under the address sanitizer.
  for (size_t size = 0; size < c.packet.size(); ++size) {
    Bytes cut(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(c.decodes(cut)) << size << " bytes";
  }
  // One zero more than the packet had, with the length field unchanged, so trailing bytes must not
  // be ignored.
  Bytes longer = c.packet;
  longer.push_back(0);
  EXPECT_FALSE(c.decodes(longer));
}

TEST_P(DecoderLength, RefusesAnotherTypeAndALyingLengthField) {
  const DecoderCase& c = GetParam();
  Bytes other_type = c.packet;
  // Flipping the lowest bit gives a neighbouring type, such as 0x32 for 0x33. For some packets
  // that is another known type, as with 0xB4 and 0xB5, and it must be refused all the same.
  other_type[1] ^= 0x01;
  EXPECT_FALSE(c.decodes(other_type));
  Bytes lying = c.packet;
  // Byte 3 is the low half of the length. Flipping this bit moves the claimed length by two, up or
  // down: 68 becomes 70 and 43 becomes 41, while the real size stays the same.
  lying[3] ^= 0x02;
  EXPECT_FALSE(c.decodes(lying));
}

// Builds the table once for the suite and names each test after its row, so a failure shows which
// decoder it came from.
INSTANTIATE_TEST_SUITE_P(ServerPackets, DecoderLength, testing::ValuesIn(AllDecoders()),
                         [](const testing::TestParamInfo<DecoderCase>& info) { return std::string(info.param.name); });

TEST(Decoders, ContainerContentsCountMustMatchItsRecords) {
  Bytes packet = Contents();
  // Byte 5 is the low half of the count. The length field still matches the packet's 44 bytes, so
  // the count is the one thing wrong here.
  packet[5] = 3;  // claims three records, carries two
  EXPECT_FALSE(DecodeContainerContents(packet));
  // An empty container is a valid packet of six bytes, and must give an empty list and not a
  // refusal.
  Bytes empty = Header(0x71, 6).u16(0).bytes;
  auto none = DecodeContainerContents(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
}

}  // namespace
}  // namespace veyrune::testclient
