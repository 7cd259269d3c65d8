#pragma once

// What each client is shown of the world around its character, and the
// lists that remember it.
//
// The single-viewer operations (DrawObject, RemoveObject, EquipmentToViewer
// and the like) send what they are asked to send: the caller has already
// decided that the viewer may see the object. The in-range operations pick
// the online players within the view range of the object's main location
// and apply the viewer rule themselves: hidden characters and invisible
// items only for privileged viewers, a worn item (or one inside a worn
// container) only when its wearer is the viewer or is not hidden from him.
//
// Every operation does nothing while the server is not active, and nothing
// for an index that names no object. Packets go out through SendToPlayer, so
// a viewer without a connection simply misses them.

#include <cstdint>
#include <optional>

#include "protocol/packets.h"

namespace veyrune::protocol {

// The four per-player lists of what the client has been shown.
enum class KnownList : uint8_t {
  kPlayers,         // `KnownPlayers`
  kNpcs,            // `KnownNpcs`
  kItems,           // `KnownItems`: ground items
  kOpenContainers,  // `OpenContainers`: container windows, in opening order
};

// The known list of an object type (OTPLAYER, OTNPC, OTITEM).
KnownList KnownListOf(uint8_t type);

// Each change holds the list's busy flag, and only while the viewer is
// online; a list never holds an index twice. Contains finds nothing for an
// offline viewer.
void KnownListAdd(KnownList list, uint32_t viewer, uint32_t index);
void KnownListRemove(KnownList list, uint32_t viewer, uint32_t index);
bool KnownListContains(KnownList list, uint32_t viewer, uint32_t index);

// --- One viewer --------------------------------------------------------------

// The draw-object packet of a player, NPC or ground item.
void DrawObject(uint8_t type, uint32_t viewer, uint32_t index);
// The packet DrawObject sends, for a caller that draws one object for many
// viewers and builds it once; none when DrawObject would send nothing.
std::optional<Packet> DrawObjectFor(uint8_t type, uint32_t index);
// The player's own character, for his own client.
void DrawSelf(uint32_t player);
// Forgets the object in the viewer's known list, removes it from his client,
// and closes the container windows it takes away with it: a character's
// backpack and everything inside it, or a container and everything inside it.
void RemoveObject(uint8_t type, uint32_t viewer, uint32_t index);
// Enters the character in the viewer's known list. Only the first time the
// viewer learns of the character does it send the character's equipment
// (invisible items only to a privileged viewer) and the appearance refresh.
void EquipmentToViewer(uint8_t type, uint32_t viewer, uint32_t character);
// The equip packet of a worn item on the holder with that ID, and the
// appearance refresh that makes the client show a change of equipment.
void EquipToViewer(uint32_t viewer, uint32_t item, uint32_t holder_id);
void AppearanceRefreshToViewer(uint32_t viewer, uint32_t character_id);
// Puts the item back where the world has it in the viewer's client (after a
// refused drag); nothing for an invisible item and an ordinary viewer.
void ResendItem(uint32_t viewer, uint32_t item);
// The item at its place in its container's window, when the viewer can have
// that window open: the container lies in his own backpack, or it is one of
// his open containers, or he has none open.
void ContainerItemToViewer(uint32_t viewer, uint32_t item_id);
// The whole window of a container: its items in stored order, invisible ones
// only to a privileged viewer; nothing when no item is left to show.
void ContainerContentsToViewer(uint32_t viewer, uint32_t container);
// The viewer's own status when the ID is his, the short status of another
// player or an NPC; nothing for any other ID.
void StatusToViewer(uint32_t viewer, uint32_t id);
// The skills of the player or NPC with that ID (all 0 for any other ID).
void SkillsToViewer(uint32_t viewer, uint32_t id);
// The character's paperdoll, for the two human bodies (graphics 0 and 1).
void OpenPaperdoll(uint32_t viewer, uint8_t type, uint32_t character);

// --- Every viewer in range ----------------------------------------------------

// Redraws the object for every online player in range who may see it: a
// character with its equipment (sent only to viewers that did not know it
// yet), a worn item as an equip packet, an item in a container to the
// clients that can have its window open. With `include_self`, a player is
// redrawn in his own client too (draw-self and his equipment).
void RefreshObjectInRange(uint8_t type, uint32_t index, bool include_self);
// The character's status to every online player in range who may see it;
// a player gets his own full status.
void StatusInRange(uint8_t type, uint32_t index);
// Removes the object from every online player in range who may see it.
void RemoveObjectInRange(uint8_t type, uint32_t index);

// --- Helpers the world operations share -----------------------------------------

// The first item the player or NPC wears on the layer (by the tile data of
// its graphic); 0 when none.
uint32_t WornOnLayer(uint8_t type, uint32_t character, uint8_t layer);
// Whether the item lies, at any depth, inside the container (item indices).
bool IsInsideContainer(uint32_t item, uint32_t container);

}  // namespace veyrune::protocol
