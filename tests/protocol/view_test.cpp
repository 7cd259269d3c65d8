/*
 * Checks what each connected client is sent when objects are drawn, removed, put in containers or
 * queried, and how the players' known lists and open container lists change with it. A test builds
 * a small world in the global state, calls a view function, then reads the resulting packets at
 * the far end of a loopback TCP connection and compares them with packets built from the same
 * records. World, map, log and active flag are global, so they are set up before a test and
 * cleared after it. Reading a client's packets also consumes them, so each check covers what was
 * sent since the previous read.
 */
#include "protocol/view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "map/map_files.h"
#include "protocol/connection.h"
#include "protocol/packets.h"
#include "protocol/send.h"
#include "protocol/view_fixture.h"
#include "server/log.h"
#include "server/state.h"
#include "support/io_thread.h"
#include "world/world.h"

namespace veyrune::protocol {
namespace {

using boost::asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Concat;
using testing::Hex;
namespace tiles = mapmaker::tiles;

// Relies on the packet layout used throughout: byte 0 is FE, byte 1 the type, bytes 2 and 3 the
// length. Packets from Received have at least these four bytes, so index 1 exists.
std::vector<uint8_t> TypesOf(const std::vector<Packet>& packets) {
  std::vector<uint8_t> types;
  for (const Packet& packet : packets) types.push_back(packet[1]);
  return types;
}

// Most significant byte first, as IDs stand in the packets: 0x0000012C becomes 00 00 01 2C.
Packet BigEndian(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// Reads two bytes, high byte first: 00 15 gives 21. There is no bounds check, so at + 1 must lie
// inside the packet; tests assert the type list or size before they index into a packet.
uint32_t Word(const Packet& packet, size_t at) { return packet[at] << 8 | packet[at + 1]; }
// Word already returns an unsigned 32-bit value, so the shift by 16 cannot overflow into a sign
// bit.
uint32_t DWord(const Packet& packet, size_t at) { return Word(packet, at) << 16 | Word(packet, at + 2); }

// A world of players, NPCs and items around (100, 100), whose players have
// real connections; what a client was sent is read at the far end.
class ViewTest : public ::testing::Test {
 protected:
  // The view functions send nothing and leave the known lists alone while the active flag is off,
  // so without it tests that expect packets would fail.
  void SetUp() override {
    TheLog().Clear();
    TheServerStates().active.Set(true);
    TheWorld().Create();
    SetCurrentMap(testing::DemoTilesMap());
  }

  // The connections are taken off the players while their records still exist; after Erase there
  // would be no record to reach through PlayerAt. Clearing screens_ then closes the clients' ends
  // before the world goes.
  void TearDown() override {
    for (auto& [index, screen] : screens_) data().PlayerAt(index)->SetConnection(nullptr);
    screens_.clear();
    TheWorld().Erase();
    ClearCurrentMap();
    TheServerStates().active.Set(false);
    TheLog().Clear();
  }

  static tdatah& data() { return TheWorld().data; }
  static std::shared_ptr<tplayer> Player(uint32_t index) { return data().PlayerAt(index); }
  static std::shared_ptr<tnpc> Npc(uint32_t index) { return data().NpcAt(index); }
  static std::shared_ptr<titem> Item(uint32_t index) { return data().ItemAt(index); }

  // An online player with a connection.
  uint32_t AddPlayer(uint16_t x, uint16_t y, bool privileged = false, bool hidden = false) {
    auto added = data().AddPlayer();
    added.record->SetName("Player " + std::to_string(added.index));
    added.record->SetGraphic(400);
    added.record->SetX(x);
    added.record->SetY(y);
    added.record->SetPrivileged(privileged ? 1 : 0);
    added.record->SetHidden(hidden ? 1 : 0);
    // The position is entered twice, in the record and in the grid, and both must name the same
    // tile. A test that moved a player would have to change both.
    TheWorld().grids.players.GridAdd(added.index, x, y);
    Connect(added.index);
    return added.index;
  }

  // An NPC gets no connection, so Received must not be called with its index. Graphic 200 has no
  // paperdoll, which one test depends on.
  uint32_t AddNpc(uint16_t x, uint16_t y, bool hidden = false) {
    auto added = data().AddNpc();
    added.record->SetName("Npc " + std::to_string(added.index));
    added.record->SetGraphic(200);
    added.record->SetX(x);
    added.record->SetY(y);
    added.record->SetHidden(hidden ? 1 : 0);
    TheWorld().grids.npcs.GridAdd(added.index, x, y);
    return added.index;
  }

  // Makes an item that is nowhere yet: not on the ground, not contained, not worn. The caller
  // places it through the returned record and receives its index through the reference, because
  // later lookups go by index while links between objects go by ID.
  static std::shared_ptr<titem> NewItem(uint32_t& index, uint16_t graphic, bool container, bool invisible) {
    auto added = data().AddItem();
    added.record->SetGraphic(graphic);
    added.record->SetContainer(container ? 1 : 0);
    added.record->SetInvisible(invisible ? 1 : 0);
    added.record->SetAmount(1);
    index = added.index;
    return added.record;
  }

  uint32_t AddGroundItem(uint16_t x, uint16_t y, uint16_t graphic, bool container = false, bool invisible = false) {
    uint32_t index = 0;
    auto item = NewItem(index, graphic, container, invisible);
    item->SetX(x);
    item->SetY(y);
    TheWorld().grids.items.GridAdd(index, x, y);
    return index;
  }

  // The link is made in both directions, by ID: the item names its container, and the container
  // lists the item. The parameter and the result are indexes, not IDs. The item is not put in the
  // items grid, so 40, 50 is no place on the map.
  uint32_t AddItemIn(uint32_t container, uint16_t graphic, bool is_container = false, bool invisible = false) {
    uint32_t index = 0;
    auto item = NewItem(index, graphic, is_container, invisible);
    item->SetX(40);
    item->SetY(50);
    item->SetContained(Item(container)->ID());
    Item(container)->AppendContainedItems(item->ID());
    return index;
  }

  // Any type other than OTPLAYER is taken as an NPC, and the character is an index in that type's
  // list. As with containers, the item and the wearer name each other by ID.
  uint32_t Wear(uint8_t type, uint32_t character, uint16_t graphic, bool invisible = false) {
    uint32_t index = 0;
    // Of the worn graphics only the backpack becomes a container, so that AddItemIn can fill it
    // afterwards.
    const bool container = graphic == tiles::kBackpack;
    auto item = NewItem(index, graphic, container, invisible);
    if (type == OTPLAYER) {
      item->SetEquipped(Player(character)->ID());
      Player(character)->AppendEquippedItems(item->ID());
    } else {
      item->SetEquipped(Npc(character)->ID());
      Npc(character)->AppendEquippedItems(item->ID());
    }
    return index;
  }

  // Port 0 lets the system pick a free port, so parallel test programs do not collide. One thread
  // can do both ends in turn: connect completes once the listening socket has queued the
  // connection, before accept is called.
  void Connect(uint32_t player) {
    tcp::acceptor acceptor(loop_.io(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(loop_.io());
    peer.connect(acceptor.local_endpoint());
    tcp::socket accepted(loop_.io());
    acceptor.accept(accepted);
    // The accepted end becomes the server's side of the connection; the connecting end stays with
    // the fixture and plays the client.
    auto client = std::make_shared<tclient>(std::move(accepted));
    Player(player)->SetConnection(client);
    Player(player)->SetOnline(1);
    // emplace keeps an existing entry, so a second Connect for the same index would leave the old
    // socket in place while the player already had the new connection. Call it once per player.
    screens_.emplace(player, Screen{client, std::move(peer)});
  }

  // Everything the player's client was sent since the last call, packet by
  // packet. A marker packet is sent last and read up to: a connection's
  // packets arrive in the order they were sent, so whatever came before the
  // marker is all there is, and "nothing" needs no waiting.
  std::vector<Packet> Received(uint32_t player) {
    // The marker is a bare header: type FF and a length of 4. A test that provoked an identical
    // packet would end the reading too early and lose what follows it.
    static const Packet kMarker = Hex("FE FF 0004");
    SendToPlayer(player, kMarker);
    std::vector<Packet> packets;
    int fd = screens_.at(player).peer.native_handle();
    for (;;) {
      // The header is read first because the length in bytes 2 and 3 tells how much more belongs
      // to this packet. TCP keeps no packet borders, so several packets may already be waiting in
      // the socket.
      Packet packet(4);
      if (!ReadAll(fd, packet.data(), 4)) return packets;
      const size_t length = Word(packet, 2);
      // The length counts the header too. A value below 4 would make length - 4 wrap around to a
      // huge unsigned count.
      if (length < 4) {
        ADD_FAILURE() << "a packet of length " << length;
        return packets;
      }
      packet.resize(length);
      // For a packet of exactly 4 bytes, such as the marker, the count is 0 and ReadAll returns
      // true at once without waiting.
      if (!ReadAll(fd, packet.data() + 4, length - 4)) return packets;
      if (packet == kMarker) return packets;
      packets.push_back(std::move(packet));
    }
  }

 private:
  // The two ends of one player's connection. The player's record shares the server end, and the
  // peer socket is owned here alone.
  struct Screen {
    std::shared_ptr<tclient> connection;
    tcp::socket peer;
  };

  // A lost marker is a failure, never a hang: ten seconds of silence end the
  // read.
  static bool ReadAll(int fd, uint8_t* out, size_t count) {
    // recv may return fewer bytes than asked for, so the loop goes on with the rest: of 19 bytes,
    // 12 may come first and 7 later. The time limit starts again with each piece, and a failed
    // poll counts as a failure as well as a timeout does.
    while (count > 0) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) {
        ADD_FAILURE() << "the client's bytes stopped coming";
        return false;
      }
      ssize_t got = ::recv(fd, out, count, 0);
      // Zero means that the other end closed the stream, a negative value an error. Both end the
      // read, so got is positive where it is added to the pointer.
      if (got <= 0) {
        ADD_FAILURE() << "the connection closed";
        return false;
      }
      out += got;
      count -= static_cast<size_t>(got);
    }
    return true;
  }

  // Declared before screens_ and so destroyed after it: the sockets there belong to this loop's
  // io_context, which must outlive them.
  veyrune::testing::IoThread loop_;
  std::map<uint32_t, Screen> screens_;
};

// --- Known lists ----------------------------------------------------------------------

TEST_F(ViewTest, KnownListsHoldEachIndexOnceAndOnlyForOnlinePlayers) {
  const uint32_t viewer = AddPlayer(100, 100);
  auto record = Player(viewer);
  // Each list is paired with the getter that reads it straight from the record. The getter still
  // shows the entries while the player is offline, when KnownListContains answers false for all of
  // them.
  struct Case {
    KnownList list;
    std::vector<uint32_t> (tplayer::*entries)() const;
  };
  const Case cases[] = {{KnownList::kPlayers, &tplayer::KnownPlayers},
                        {KnownList::kNpcs, &tplayer::KnownNpcs},
                        {KnownList::kItems, &tplayer::KnownItems},
                        {KnownList::kOpenContainers, &tplayer::OpenContainers}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.list));
    record->SetOnline(1);
    KnownListAdd(c.list, viewer, 5);
    KnownListAdd(c.list, viewer, 7);
    // 5 is already in the list, so this add changes nothing: the result is 5, 7 and not 5, 7, 5.
    KnownListAdd(c.list, viewer, 5);
    EXPECT_EQ(((*record).*c.entries)(), (std::vector<uint32_t>{5, 7}));
    EXPECT_TRUE(KnownListContains(c.list, viewer, 7));
    EXPECT_FALSE(KnownListContains(c.list, viewer, 9));
    // Removing an index that is not in the list leaves the list as it was.
    KnownListRemove(c.list, viewer, 9);
    KnownListRemove(c.list, viewer, 5);
    EXPECT_EQ(((*record).*c.entries)(), (std::vector<uint32_t>{7}));

    // Offline: nothing is found, added or removed.
    record->SetOnline(0);
    EXPECT_FALSE(KnownListContains(c.list, viewer, 7));
    KnownListAdd(c.list, viewer, 8);
    KnownListRemove(c.list, viewer, 7);
    EXPECT_EQ(((*record).*c.entries)(), (std::vector<uint32_t>{7}));
  }
  // Each change gave its busy flag back.
  EXPECT_EQ(record->KnownPlayersBusy(), 0);
  EXPECT_EQ(record->KnownNpcsBusy(), 0);
  EXPECT_EQ(record->KnownItemsBusy(), 0);
  EXPECT_EQ(record->OpenContainersBusy(), 0);
}

// Four threads each add 1 to 100, so 400 calls must leave 100 entries. If looking for the index
// and appending it were not one step under the list's busy flag, two threads could both miss it
// and both append it.
TEST_F(ViewTest, ConcurrentAddsNeverEnterAnIndexTwice) {
  const uint32_t viewer = AddPlayer(100, 100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([viewer] {
      for (uint32_t index = 1; index <= 100; ++index) KnownListAdd(KnownList::kItems, viewer, index);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint32_t> items = Player(viewer)->KnownItems();
  // The order depends on how the threads interleave, and adjacent_find sees equal entries only
  // when they stand side by side, so the list is sorted first.
  std::sort(items.begin(), items.end());
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(std::adjacent_find(items.begin(), items.end()), items.end());
}

// --- Drawing characters ------------------------------------------------------------------

TEST_F(ViewTest, HiddenPlayerIsDrawnOnlyForPrivilegedViewers) {
  const uint32_t hidden = AddPlayer(100, 100, false, true);
  const uint32_t ordinary = AddPlayer(101, 100);
  const uint32_t privileged = AddPlayer(99, 100, true);

  RefreshObjectInRange(OTPLAYER, hidden, false);
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(hidden), IsEmpty());
  // A character without equipment is still drawn twice, as in every refresh for another viewer,
  // hence two packets for one call.
  const std::vector<Packet> seen = Received(privileged);
  ASSERT_THAT(TypesOf(seen), ElementsAre(kDrawObjectType, kDrawObjectType));
  EXPECT_EQ(seen[0], DrawObjectPacket(*Player(hidden)));

  // Including himself: his own client draws him whether hidden or not.
  RefreshObjectInRange(OTPLAYER, hidden, true);
  const std::vector<Packet> own = Received(hidden);
  ASSERT_THAT(TypesOf(own), ElementsAre(kDrawSelfType));
  EXPECT_EQ(own[0], DrawSelfPacket(*Player(hidden)));
  EXPECT_THAT(Received(ordinary), IsEmpty());
}

// For another viewer a first redraw is: draw, equipment, an appearance refresh on and off, draw
// again. Whether it is the first is decided by the viewer's known list, so the two viewers here
// are each told the equipment once, independently of each other.
TEST_F(ViewTest, EquipmentGoesOnlyWithTheFirstRedrawOfACharacter) {
  const uint32_t ordinary = AddPlayer(100, 100);
  const uint32_t privileged = AddPlayer(100, 101, true);
  const uint32_t guard = AddNpc(102, 102);
  // The sword is visible and the shield is not, so the ordinary viewer gets one equip packet and
  // the privileged one gets two.
  const uint32_t sword = Wear(OTNPC, guard, tiles::kSword);
  Wear(OTNPC, guard, tiles::kShield, /*invisible=*/true);
  const uint32_t guard_id = Npc(guard)->ID();

  RefreshObjectInRange(OTNPC, guard, false);
  const std::vector<Packet> first = Received(ordinary);
  ASSERT_THAT(TypesOf(first), ElementsAre(kDrawObjectType, kEquipType, kAppearanceRefreshType,
                                          kAppearanceRefreshType, kDrawObjectType));
  EXPECT_EQ(first[1], EquipPacket(*Item(sword), guard_id));
  EXPECT_EQ(first[1][11], 1) << "the sword's layer from the tile data";
  EXPECT_EQ(DWord(first[1], 12), guard_id);
  // Nine bytes: the 4-byte header, the character's ID in 4 bytes and one flag byte, first 01 and
  // then 00.
  EXPECT_EQ(first[2], Concat({Hex("FE A8 0009"), BigEndian(guard_id), Hex("01")}));
  EXPECT_EQ(first[3], Concat({Hex("FE A8 0009"), BigEndian(guard_id), Hex("00")}));
  EXPECT_THAT(TypesOf(Received(privileged)),
              ElementsAre(kDrawObjectType, kEquipType, kEquipType, kAppearanceRefreshType, kAppearanceRefreshType,
                          kDrawObjectType));
  EXPECT_TRUE(KnownListContains(KnownList::kNpcs, ordinary, guard));

  // The guard is now in both viewers' known lists, so equipment and appearance refresh are left
  // out and only the two draws remain.
  RefreshObjectInRange(OTNPC, guard, false);
  EXPECT_THAT(TypesOf(Received(ordinary)), ElementsAre(kDrawObjectType, kDrawObjectType));
  EXPECT_THAT(TypesOf(Received(privileged)), ElementsAre(kDrawObjectType, kDrawObjectType));
}

// The player's own client gets one self draw in place of the two object draws, with his equipment
// after it. Others see the usual sequence, with one equip packet for the sword and one for the
// backpack.
TEST_F(ViewTest, ARedrawIncludingThePlayerHimselfSendsHisOwnEquipmentOnce) {
  const uint32_t player = AddPlayer(100, 100);
  const uint32_t other = AddPlayer(105, 105);
  Wear(OTPLAYER, player, tiles::kSword);
  Wear(OTPLAYER, player, tiles::kBackpack);

  RefreshObjectInRange(OTPLAYER, player, true);
  EXPECT_THAT(TypesOf(Received(player)),
              ElementsAre(kDrawSelfType, kEquipType, kEquipType, kAppearanceRefreshType, kAppearanceRefreshType));
  EXPECT_THAT(TypesOf(Received(other)), ElementsAre(kDrawObjectType, kEquipType, kEquipType, kAppearanceRefreshType,
                                                    kAppearanceRefreshType, kDrawObjectType));
  RefreshObjectInRange(OTPLAYER, player, true);
  EXPECT_THAT(TypesOf(Received(player)), ElementsAre(kDrawSelfType));
  EXPECT_THAT(TypesOf(Received(other)), ElementsAre(kDrawObjectType, kDrawObjectType));
  // Without himself, his client hears nothing.
  RefreshObjectInRange(OTPLAYER, player, false);
  EXPECT_THAT(Received(player), IsEmpty());
}

TEST_F(ViewTest, OnlyOnlinePlayersWithinSixteenTilesAreTold) {
  const uint32_t npc = AddNpc(100, 100);
  // Range is measured on each axis separately: this player is 16 east and 16 north, about 22.6
  // tiles in a straight line, and is still told. At x 117 the distance is 17 and the next player
  // is out.
  const uint32_t near_corner = AddPlayer(116, 84);
  const uint32_t too_far = AddPlayer(117, 100);
  const uint32_t offline = AddPlayer(100, 101);
  // Only the online flag goes off. The connection stays, so Received can still send its marker and
  // show that nothing came before it.
  Player(offline)->SetOnline(0);

  RefreshObjectInRange(OTNPC, npc, false);
  EXPECT_THAT(TypesOf(Received(near_corner)), ElementsAre(kDrawObjectType, kDrawObjectType));
  EXPECT_THAT(Received(too_far), IsEmpty());
  EXPECT_THAT(Received(offline), IsEmpty());
}

// --- Removing ------------------------------------------------------------------------------

TEST_F(ViewTest, RemovingACharacterClosesItsBackpackAndEverythingInIt) {
  for (uint8_t type : {OTPLAYER, OTNPC}) {
    SCOPED_TRACE(int(type));
    const uint32_t viewer = AddPlayer(100, 100);
    const uint32_t character = type == OTPLAYER ? AddPlayer(101, 101) : AddNpc(101, 101);
    Wear(type, character, tiles::kSword);
    const uint32_t backpack = Wear(type, character, tiles::kBackpack);
    // The pouch lies in the bag, the bag in the backpack and the backpack on the character, so the
    // pouch's window closes only if the containers are followed upward through every level.
    const uint32_t bag = AddItemIn(backpack, tiles::kBackpack, true);
    const uint32_t pouch = AddItemIn(bag, tiles::kBackpack, true);
    const uint32_t chest = AddGroundItem(103, 103, tiles::kCrate, true);
    const uint32_t box = AddItemIn(chest, tiles::kCrate, true);
    // Windows to be closed and windows to be kept are mixed on purpose. The ones kept must hold
    // their order: chest, then box.
    Player(viewer)->SetOpenContainers({chest, backpack, pouch, bag, box});
    KnownListAdd(KnownListOf(type), viewer, character);

    RemoveObject(type, viewer, character);
    const uint32_t id = type == OTPLAYER ? Player(character)->ID() : Npc(character)->ID();
    // One packet for the character is all the client gets; the closing of the containers is
    // bookkeeping on the server's side and sends nothing.
    EXPECT_THAT(Received(viewer), ElementsAre(RemoveObjectPacket(id)));
    EXPECT_EQ(Player(viewer)->OpenContainers(), (std::vector<uint32_t>{chest, box}));
    EXPECT_FALSE(KnownListContains(KnownListOf(type), viewer, character));
    EXPECT_EQ(Player(viewer)->OpenContainersBusy(), 0);
  }
}

// The pouch is in the box and the box in the chest, so removing the chest drops three of the four
// windows and leaves the unrelated crate. The gold contains nothing, so its removal leaves the
// list untouched, order included.
TEST_F(ViewTest, RemovingAChestClosesItAndEverythingInItButAnItemClosesNothing) {
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t chest = AddGroundItem(101, 101, tiles::kCrate, true);
  const uint32_t box = AddItemIn(chest, tiles::kCrate, true);
  const uint32_t pouch = AddItemIn(box, tiles::kBackpack, true);
  const uint32_t other = AddGroundItem(102, 102, tiles::kCrate, true);
  const uint32_t gold = AddGroundItem(103, 103, tiles::kGold);
  Player(viewer)->SetOpenContainers({pouch, other, chest, box});
  KnownListAdd(KnownList::kItems, viewer, chest);
  KnownListAdd(KnownList::kItems, viewer, gold);

  RemoveObject(OTITEM, viewer, gold);
  EXPECT_EQ(Player(viewer)->OpenContainers(), (std::vector<uint32_t>{pouch, other, chest, box}));
  RemoveObject(OTITEM, viewer, chest);
  EXPECT_EQ(Player(viewer)->OpenContainers(), (std::vector<uint32_t>{other}));
  EXPECT_THAT(Player(viewer)->KnownItems(), IsEmpty());
  const std::vector<Packet> removed = Received(viewer);
  ASSERT_THAT(TypesOf(removed), ElementsAre(kRemoveObjectType, kRemoveObjectType));
  // On the wire an item's ID carries kItemIdFlag, while a character's ID is sent as it stands.
  EXPECT_EQ(DWord(removed[0], 4), Item(gold)->ID() | kItemIdFlag);
  EXPECT_EQ(DWord(removed[1], 4), Item(chest)->ID() | kItemIdFlag);
}

TEST_F(ViewTest, AContainerLoopEndsTheWalkUpward) {
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t chest = AddGroundItem(101, 101, tiles::kCrate, true);
  // a and b name each other as their container: no world file allows it,
  // but the walk must still end.
  const uint32_t a = AddGroundItem(50, 50, tiles::kCrate, true);
  const uint32_t b = AddItemIn(a, tiles::kCrate, true);
  // AddItemIn has put b into a; this line closes the loop. Following a upward now gives b, a, b
  // and so on, without ever reaching the chest or an item that has no container.
  Item(a)->SetContained(Item(b)->ID());
  Player(viewer)->SetOpenContainers({a, chest});
  RemoveObject(OTITEM, viewer, chest);
  EXPECT_EQ(Player(viewer)->OpenContainers(), (std::vector<uint32_t>{a}));
  // The loop does not hide a true answer: b is the container directly above a.
  EXPECT_TRUE(IsInsideContainer(a, b));
}

// --- Containers ------------------------------------------------------------------------------

TEST_F(ViewTest, ContainerContentsShowScrollSpellsAndHideInvisibleItems) {
  const uint32_t ordinary = AddPlayer(100, 100);
  const uint32_t privileged = AddPlayer(100, 101, true);
  const uint32_t book = AddGroundItem(101, 101, tiles::kSpellbook, true);
  const uint32_t scroll = AddItemIn(book, tiles::kScroll);
  // Type 20 makes this scroll carry its spell number in the field where other items carry their
  // amount. Its amount is 1, so the 8 expected below cannot have come from there.
  Item(scroll)->SetItemType(20);
  const uint32_t gold = AddItemIn(book, tiles::kGold);
  Item(gold)->SetAmount(5);
  const uint32_t book_id = Item(book)->ID();

  ContainerContentsToViewer(ordinary, book);
  const std::vector<Packet> got = Received(ordinary);
  ASSERT_THAT(TypesOf(got), ElementsAre(kContainerContentsType));
  // Header and item count take 6 bytes and each item 19, so two items make 44. The second entry
  // starts at 6 + 19 = 25; within an entry the ID is at 0, the amount at 7 and the container's ID
  // at 13.
  ASSERT_EQ(got[0].size(), 6u + 2 * 19);
  EXPECT_EQ(Word(got[0], 4), 2u);
  EXPECT_EQ(DWord(got[0], 6), Item(scroll)->ID() | kItemIdFlag);
  EXPECT_EQ(Word(got[0], 6 + 7), 8u) << "a create-food scroll carries its spell";
  EXPECT_EQ(DWord(got[0], 6 + 13), book_id | kItemIdFlag);
  EXPECT_EQ(Word(got[0], 25 + 7), 5u);

  // Only invisible items: nothing at all for an ordinary player.
  const uint32_t chest = AddGroundItem(101, 101, tiles::kCrate, true);
  AddItemIn(chest, tiles::kGold, false, true);
  AddItemIn(chest, tiles::kGold, false, true);
  ContainerContentsToViewer(ordinary, chest);
  EXPECT_THAT(Received(ordinary), IsEmpty());
  ContainerContentsToViewer(privileged, chest);
  const std::vector<Packet> all = Received(privileged);
  ASSERT_THAT(TypesOf(all), ElementsAre(kContainerContentsType));
  EXPECT_EQ(Word(all[0], 4), 2u);
}

// One item more than fits is put in. 65518 bytes are 6 + 19 * 3448; another item would make 65537,
// more than the 16-bit length field can hold. The surplus item is dropped, not sent in a second
// packet.
TEST_F(ViewTest, AContainerBeyondOnePacketSendsWhatFits) {
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t chest = AddGroundItem(101, 101, tiles::kCrate, true);
  for (size_t i = 0; i < kMaxContentsItems + 1; ++i) AddItemIn(chest, tiles::kGold);
  ContainerContentsToViewer(viewer, chest);
  const std::vector<Packet> got = Received(viewer);
  ASSERT_THAT(TypesOf(got), ElementsAre(kContainerContentsType));
  EXPECT_EQ(got[0].size(), 65518u);
  EXPECT_EQ(Word(got[0], 2), 65518u);
  EXPECT_EQ(Word(got[0], 4), kMaxContentsItems);
}

TEST_F(ViewTest, ContainerItemReachesOnlyClientsThatCanHaveItsWindowOpen) {
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t backpack = Wear(OTPLAYER, viewer, tiles::kBackpack);
  const uint32_t bag = AddItemIn(backpack, tiles::kBackpack, true);
  const uint32_t in_bag = AddItemIn(bag, tiles::kGold);
  const uint32_t chest = AddGroundItem(101, 101, tiles::kCrate, true);
  const uint32_t in_chest = AddItemIn(chest, tiles::kGold);
  const uint32_t other = AddGroundItem(102, 102, tiles::kCrate, true);

  struct Case {
    const char* what;
    std::vector<uint32_t> open;
    uint32_t item;
    bool sent;
  };
  // An item somewhere in the viewer's own backpack is sent whatever windows are listed. For one in
  // the chest the list decides: empty lets it through, a list with the chest lets it through, and
  // a list without it holds it back.
  const Case cases[] = {
      {"own backpack, nothing open", {}, in_bag, true},
      {"own backpack, another window open", {other}, in_bag, true},
      {"no window open at all", {}, in_chest, true},
      {"its container open", {other, chest}, in_chest, true},
      {"only another window open", {other}, in_chest, false},
      {"only its main container's window open", {backpack}, in_bag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the whole list, so no case sees the windows of the one before.
    Player(viewer)->SetOpenContainers(c.open);
    ContainerItemToViewer(viewer, Item(c.item)->ID());
    const std::vector<Packet> got = Received(viewer);
    if (c.sent) {
      ASSERT_THAT(got, ElementsAre(ContainerItemPacket(*Item(c.item))));
    } else {
      EXPECT_THAT(got, IsEmpty());
    }
  }
  // An item in no container has no window to show it in.
  ContainerItemToViewer(viewer, Item(other)->ID());
  EXPECT_THAT(Received(viewer), IsEmpty());
}

// --- The viewer rule in range -------------------------------------------------------------------

TEST_F(ViewTest, WornItemsOfAHiddenWearerReachOnlyHimAndPrivilegedViewers) {
  const uint32_t wearer = AddPlayer(100, 100, false, true);
  const uint32_t ordinary = AddPlayer(101, 100);
  const uint32_t privileged = AddPlayer(102, 100, true);
  const uint32_t sword = Wear(OTPLAYER, wearer, tiles::kSword);
  const uint32_t backpack = Wear(OTPLAYER, wearer, tiles::kBackpack);
  const uint32_t coin = AddItemIn(backpack, tiles::kGold);
  const uint32_t wearer_id = Player(wearer)->ID();

  // The sword itself is visible; it is the wearer's hidden flag that keeps it from the ordinary
  // viewer.
  RefreshObjectInRange(OTITEM, sword, true);
  const Packet equip = EquipPacket(*Item(sword), wearer_id);
  const Packet pair = AppearanceRefreshPair(wearer_id);
  // The pair is two 9-byte packets in one buffer, sent together. Received splits them by their
  // length fields, so the expectation has to be split the same way.
  const Packet on(pair.begin(), pair.begin() + 9);
  const Packet off(pair.begin() + 9, pair.end());
  EXPECT_THAT(Received(wearer), ElementsAre(equip, on, off));
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(equip, on, off));

  // The coin is not worn itself: its wearer is found through the backpack that holds it, and his
  // hiding counts for the coin too.
  RefreshObjectInRange(OTITEM, coin, true);
  EXPECT_THAT(Received(wearer), ElementsAre(ContainerItemPacket(*Item(coin))));
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(ContainerItemPacket(*Item(coin))));

  // Taking a worn item away also changes how the wearer looks, so the removal is followed by the
  // appearance refresh pair.
  RemoveObjectInRange(OTITEM, sword);
  const Packet remove = RemoveObjectPacket(Item(sword)->ID() | kItemIdFlag);
  EXPECT_THAT(Received(wearer), ElementsAre(remove, on, off));
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(remove, on, off));
}

TEST_F(ViewTest, InvisibleItemsReachOnlyPrivilegedViewers) {
  const uint32_t ordinary = AddPlayer(100, 100);
  const uint32_t privileged = AddPlayer(101, 100, true);
  const uint32_t visible_wearer = AddPlayer(102, 100);
  // One invisible item for each place an item can be: on the ground, worn and in a container. The
  // wearer and the chest are visible, so only the item's own flag can hold the packets back.
  const uint32_t ring = AddGroundItem(103, 100, tiles::kGold, false, true);
  const uint32_t cloak = Wear(OTPLAYER, visible_wearer, tiles::kPlateChest, true);
  const uint32_t chest = AddGroundItem(104, 100, tiles::kCrate, true);
  const uint32_t gem = AddItemIn(chest, tiles::kGold, false, true);

  for (uint32_t item : {ring, cloak, gem}) {
    SCOPED_TRACE(item);
    RefreshObjectInRange(OTITEM, item, true);
    EXPECT_THAT(Received(ordinary), IsEmpty());
    EXPECT_THAT(Received(privileged), Not(IsEmpty()));
    RemoveObjectInRange(OTITEM, item);
    EXPECT_THAT(Received(ordinary), IsEmpty());
    // Only the first packet's type is compared, because the removal of the worn cloak is followed
    // by appearance refresh packets and the other two are not.
    EXPECT_THAT(TypesOf(Received(privileged)).front(), kRemoveObjectType);
  }
  // Visible, the same ground item reaches everyone in range.
  Item(ring)->SetInvisible(0);
  RefreshObjectInRange(OTITEM, ring, true);
  EXPECT_THAT(Received(ordinary), ElementsAre(DrawObjectPacket(*Item(ring))));
  RemoveObjectInRange(OTITEM, ring);
  EXPECT_THAT(TypesOf(Received(ordinary)), ElementsAre(kRemoveObjectType));
}

TEST_F(ViewTest, RemovingACharacterInRangeSparesHimselfAndHonoursHiding) {
  const uint32_t hidden = AddPlayer(100, 100, false, true);
  const uint32_t ordinary = AddPlayer(101, 100);
  const uint32_t privileged = AddPlayer(102, 100, true);
  const uint32_t npc = AddNpc(103, 100, true);
  // The entry is made by hand, as nothing was drawn before; the test then sees it go when the
  // removal is sent.
  KnownListAdd(KnownList::kPlayers, privileged, hidden);

  RemoveObjectInRange(OTPLAYER, hidden);
  EXPECT_THAT(Received(hidden), IsEmpty());
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(RemoveObjectPacket(Player(hidden)->ID())));
  EXPECT_FALSE(KnownListContains(KnownList::kPlayers, privileged, hidden));

  // This NPC was never entered in the privileged viewer's known list, and the removal is sent all
  // the same.
  RemoveObjectInRange(OTNPC, npc);
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(RemoveObjectPacket(Npc(npc)->ID())));

  // Hiding concerns who is shown, not who is looking: the hidden player is told of others like
  // anyone else.
  RemoveObjectInRange(OTPLAYER, ordinary);
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(hidden), ElementsAre(RemoveObjectPacket(Player(ordinary)->ID())));
  EXPECT_THAT(Received(privileged), ElementsAre(RemoveObjectPacket(Player(ordinary)->ID())));
}

// --- Status, skills, paperdoll ---------------------------------------------------------------

TEST_F(ViewTest, StatusToViewerTellsOwnFromOther) {
  const uint32_t viewer = AddPlayer(100, 100);
  Player(viewer)->SetLevel(3);
  const uint32_t other = AddPlayer(101, 100);
  const uint32_t npc = AddNpc(102, 100);
  const uint32_t item = AddGroundItem(103, 100, tiles::kGold);

  StatusToViewer(viewer, Player(viewer)->ID());
  const std::vector<Packet> own = Received(viewer);
  ASSERT_THAT(own, ElementsAre(OwnStatusPacket(*Player(viewer))));
  // With the level set to 3, the own status holds 900 at offset 62 and 2 at offset 66.
  EXPECT_EQ(DWord(own[0], 62), 900u);
  EXPECT_EQ(Word(own[0], 66), 2u);

  StatusToViewer(viewer, Player(other)->ID());
  StatusToViewer(viewer, Npc(npc)->ID());
  // Status is for characters. An item's ID and an ID that belongs to nothing are passed over
  // without an answer, so only two packets are expected for these four calls.
  StatusToViewer(viewer, Item(item)->ID());
  StatusToViewer(viewer, 0x0FFFFFFF);
  EXPECT_THAT(Received(viewer), ElementsAre(OtherStatusPacket(Player(other)->ID(), *Player(other)),
                                            OtherStatusPacket(Npc(npc)->ID(), *Npc(npc))));
}

TEST_F(ViewTest, StatusInRangeGivesEachViewerItsOwnKind) {
  const uint32_t player = AddPlayer(100, 100);
  const uint32_t ordinary = AddPlayer(101, 100);
  const uint32_t privileged = AddPlayer(102, 100, true);
  const uint32_t hidden_npc = AddNpc(103, 100, true);

  // The player himself gets the own form and the others the shorter question of someone else's
  // status, chosen for each viewer by whether he is the object.
  StatusInRange(OTPLAYER, player);
  EXPECT_THAT(Received(player), ElementsAre(OwnStatusPacket(*Player(player))));
  EXPECT_THAT(Received(ordinary), ElementsAre(OtherStatusPacket(Player(player)->ID(), *Player(player))));
  EXPECT_THAT(TypesOf(Received(privileged)), ElementsAre(kStatusType));

  StatusInRange(OTNPC, hidden_npc);
  EXPECT_THAT(Received(ordinary), IsEmpty());
  EXPECT_THAT(Received(player), IsEmpty());
  EXPECT_THAT(Received(privileged), ElementsAre(OtherStatusPacket(Npc(hidden_npc)->ID(), *Npc(hidden_npc))));
}

TEST_F(ViewTest, SkillsAndPaperdoll) {
  const uint32_t viewer = AddPlayer(100, 100);
  Player(viewer)->SetMagic(50);
  const uint32_t npc = AddNpc(101, 100);

  SkillsToViewer(viewer, Player(viewer)->ID());
  SkillsToViewer(viewer, 0x0FFFFFFF);
  const std::vector<Packet> skills = Received(viewer);
  // An unknown ID is answered here, unlike in StatusToViewer, with a packet of zeros: 40 zero
  // digits are 20 bytes, and with the 4-byte header and one more byte that makes 25, or 0x19.
  ASSERT_THAT(skills, ElementsAre(SkillsPacket(*Player(viewer)), Hex("FE 6F 0019 00" + std::string(40, '0'))));
  // The values are two bytes each and start at offset 5, so this is the eighth, at 19. Skills are
  // sent in tenths: 50 becomes 500.
  EXPECT_EQ(Word(skills[0], 5 + 2 * 7), 500u);

  Player(viewer)->SetGraphic(1);
  OpenPaperdoll(viewer, OTPLAYER, viewer);
  OpenPaperdoll(viewer, OTNPC, npc);  // graphic 200: no paperdoll
  // The same NPC with graphic 0 gets its paperdoll, so it was the graphic and not the object type
  // that refused it before.
  Npc(npc)->SetGraphic(0);
  OpenPaperdoll(viewer, OTNPC, npc);
  EXPECT_THAT(Received(viewer), ElementsAre(OpenGumpPacket(Player(viewer)->ID(), kPaperdollGump),
                                            OpenGumpPacket(Npc(npc)->ID(), kPaperdollGump)));
}

// --- Resend and the gate ----------------------------------------------------------------------

TEST_F(ViewTest, ResendItemPutsItBackWhereTheWorldHasIt) {
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t wearer = AddPlayer(101, 100);
  const uint32_t sword = Wear(OTPLAYER, wearer, tiles::kSword);
  const uint32_t chest = AddGroundItem(102, 100, tiles::kCrate, true);
  const uint32_t coin = AddItemIn(chest, tiles::kGold);
  const uint32_t gold = AddGroundItem(103, 100, tiles::kGold);
  const uint32_t ghost = AddGroundItem(104, 100, tiles::kGold, false, true);
  const Packet pair = AppearanceRefreshPair(Player(wearer)->ID());

  // One call for each place: the worn sword goes out as an equip packet with the refresh pair, the
  // coin as a container item, the gold as a ground draw. The invisible ghost gives an ordinary
  // viewer nothing.
  ResendItem(viewer, sword);
  ResendItem(viewer, coin);
  ResendItem(viewer, gold);
  ResendItem(viewer, ghost);
  const Packet on(pair.begin(), pair.begin() + 9);
  const Packet off(pair.begin() + 9, pair.end());
  EXPECT_THAT(Received(viewer), ElementsAre(EquipPacket(*Item(sword), Player(wearer)->ID()), on, off,
                                            ContainerItemPacket(*Item(coin)), DrawObjectPacket(*Item(gold))));
}

TEST_F(ViewTest, NothingIsSentOrKeptWhileTheServerIsNotActive) {
  const uint32_t viewer = AddPlayer(100, 100, true);
  const uint32_t npc = AddNpc(101, 100);
  Wear(OTNPC, npc, tiles::kSword);
  const uint32_t gold = AddGroundItem(102, 100, tiles::kGold);

  // The viewer is privileged and in range of everything, so the flag alone can be what stops these
  // calls.
  TheServerStates().active.Set(false);
  DrawObject(OTNPC, viewer, npc);
  DrawSelf(viewer);
  EquipmentToViewer(OTNPC, viewer, npc);
  RefreshObjectInRange(OTNPC, npc, true);
  RemoveObjectInRange(OTITEM, gold);
  StatusToViewer(viewer, Player(viewer)->ID());
  SkillsToViewer(viewer, Player(viewer)->ID());
  KnownListAdd(KnownList::kItems, viewer, gold);
  // The answer is taken while the flag is off and checked later. Reading the lists from the record
  // afterwards shows that nothing was stored, not merely that the lookup was refused.
  const bool contains = KnownListContains(KnownList::kItems, viewer, gold);
  TheServerStates().active.Set(true);

  EXPECT_FALSE(contains);
  EXPECT_THAT(Player(viewer)->KnownItems(), IsEmpty());
  EXPECT_THAT(Player(viewer)->KnownNpcs(), IsEmpty());
  EXPECT_THAT(Received(viewer), IsEmpty());
}

// The index outlives the item it stood for, so drawing, removing and refreshing by it must all
// find nothing and send nothing, even for a privileged viewer.
TEST_F(ViewTest, DeletedObjectsAreNeitherDrawnNorRemoved) {
  const uint32_t viewer = AddPlayer(100, 100, true);
  const uint32_t gold = AddGroundItem(102, 100, tiles::kGold);
  ASSERT_TRUE(data().RemoveItem(gold));
  DrawObject(OTITEM, viewer, gold);
  RemoveObject(OTITEM, viewer, gold);
  RefreshObjectInRange(OTITEM, gold, true);
  // OTALL is not a type that can be drawn, so this call sends nothing either, whatever the index.
  DrawObject(OTALL, viewer, 1);
  EXPECT_THAT(Received(viewer), IsEmpty());
}

}  // namespace
}  // namespace veyrune::protocol
