#pragma once

// The steps every item move is made of: taking an item from where it is (a
// container, a wearer, a ground cell) and putting it into its new place,
// each step telling the clients concerned. The container and equipment
// operations check what they need and hold the item's busy mark around
// these steps.
//
// An item handed from one holder to another goes straight across: it is
// never put on the ground in between, so no client near 0, 0 is ever shown
// an item that is really on its way into a bag or onto a wearer.

#include <cstdint>
#include <string>
#include <vector>

#include "world/ids.h"

namespace veyrune::rules {

// The item-script starts of one move (script kind Item, the item's `Script
// name`): PARAMETER1 the item, PARAMETER2 the event, PARAMETER3 the
// wearer's object type for the equip events, PARAMETER5 the other object.
class ItemScripts {
 public:
  void Add(uint32_t item, int32_t event, uint32_t other, uint8_t wearer_type = OTNONE);
  // Starts the scripts in the order they were added, and forgets them. The
  // name is read now: a script renamed before its event fires runs as
  // renamed.
  void Start();

 private:
  struct Event {
    uint32_t item;
    int32_t event;
    uint32_t other;
    uint8_t wearer_type;
  };
  std::vector<Event> events_;
};

// Where an item is, as far as a move can take it from there. A holder that
// no longer exists (or is no longer a container or a character) would
// refuse to give the item up, and whoever moves items by "take it out, then
// try again" would try for ever: such an item is kStale, lying loose.
struct ItemPlace {
  enum Kind { kGround, kContainer, kWearer, kStale } kind = kGround;
  uint8_t holder_type = OTNONE;
  uint32_t holder = 0;
};
ItemPlace PlaceOf(uint32_t item);

// Takes the item out of its place: out of its container (ETREMOVED on the
// item, ETITEMREMOVED on the container), off its wearer (ETUNEQUIPPED), or
// out of its ground cell, the clients that saw it there told to forget it.
// Afterwards the item is in no container, worn by nobody and in no grid
// cell. A container or wearer that no longer exists has nothing to be told:
// the item only forgets it.
void TakeItemFromItsPlace(uint32_t item, ItemScripts& scripts);

// Puts a free item (as TakeItemFromItsPlace leaves it, or a new stack) on
// the ground: its cell, and the draw for the clients around that place,
// which enter it in their KnownItems.
void PutItemOnGround(uint32_t item, uint16_t x, uint16_t y, int8_t z);
// Puts a free item into the container at X, Y of its window (`Z` stays),
// and shows it to the clients that can have that window open.
void PutItemInContainer(uint32_t item, uint32_t container, uint16_t x, uint16_t y);
// Puts a free item on the player (OTPLAYER) or NPC (OTNPC): the equip
// packet and the appearance refresh for the clients around the wearer.
void PutItemOn(uint32_t item, uint8_t wearer_type, uint32_t wearer);

// Shows the item where it is now to the clients around it (after its
// `Amount` changed): in its container's window, on its wearer, or on the
// ground. An item in an invisible container is shown to privileged viewers
// only.
void RedrawItem(uint32_t item);

}  // namespace veyrune::rules
