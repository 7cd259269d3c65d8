#pragma once

// The world's object records: players, NPCs and items, with the custom
// property entry and the NPC event they carry in lists.
//
// Every field is read and written through an accessor named after it that
// takes the record's own lock for that one access. A record whose deleted
// flag is set reads 0 or empty from every getter and ignores every setter,
// so a reference that outlived the object's removal stays harmless.
//
// Accessor names follow the field names: `Amount()` / `SetAmount(v)`; keys
// with blanks are joined in CamelCase ("Real Name" -> `RealName()`, "Script
// name" -> `ScriptName()`, "NPC type" -> `NpcType()`, "E-Mail Address" ->
// `EmailAddress()`, "PC Information" -> `PcInformation()`).
//
// Numeric setters accept any integer and keep the field's low bits, which is
// how a number from a world file lands in a narrower field ("Z" is signed:
// 200 reads back as -56).
//
// A list field `Name` has, besides `Name()` (a copy) and `SetName(list)`:
//   ResizeName(n)          new elements are 0 or empty
//   NameCount()            length
//   NameAt(i)              element i, 0/empty beyond the end
//   SetNameAt(i, v)        element write; false (nothing stored) beyond the end
//   AppendName(v)          length + 1 and store v last, in one step
//   NameContains(v)        linear search
//   RemoveNameIf(pred)     drop every element pred accepts, keeping the order
//                          of the others; returns how many went
//   TakeLastName()         remove and return the last element (0/empty when
//                          there is none)
// Each is one locked step; a change that reads, decides and writes back
// across several steps holds the list's busy flag (see BusyGuard). A
// predicate given to RemoveNameIf runs under the record's lock and must only
// look at the element.

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "world/record_lock.h"

namespace veyrune {

class tclient;  // a client connection; owned by its own thread

// One custom property of an object, or one global property.
struct tcprop {
  std::string name;  // compared as exact text
  std::string string_value;
  int32_t integer_value = 0;
  uint32_t cardinal_value = 0;

  bool operator==(const tcprop&) const = default;
};

// One queued NPC event, in the script API's own field names.
struct TEvent {
  int32_t evtype = 0;
  int32_t intval = 0;
  std::string strval;
  uint32_t cardval = 0;

  bool operator==(const TEvent&) const = default;
};

// Where a record stood when it was marked deleted: what its removal from
// the maps and the grid needs, read in the same locked step as the marking
// so that no later write can slip between the two. MarkDeleted gives none
// when the record was already deleted: only one remover ever gets a place.
struct RemovedPlace {
  uint32_t id = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  bool in_world = false;  // has a grid entry (items inside containers or worn have none)
};

// The lock, the deleted flag and the busy flags every record has, and the
// locked access patterns the generated accessors use.
template <class BusyFlag>
class WorldRecord {
 public:
  using Busy = BusyFlag;

  WorldRecord() = default;
  WorldRecord(const WorldRecord&) = delete;
  WorldRecord& operator=(const WorldRecord&) = delete;

  // Never waits for the lock: a thread holding it for a field access must
  // not delay a check of whether the object still exists.
  bool Deleted() const { return deleted_.load(std::memory_order_acquire) != 0; }

  // One atomic test-and-set under the record's lock. A deleted record has
  // nothing left to guard: the call succeeds and sets nothing, so a waiter
  // on a removed object is never stuck.
  bool TryAcquireBusy(Busy flag) {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked()) return true;
    uint8_t& value = busy_[Slot(flag)];
    if (value != 0) return false;
    value = 1;
    return true;
  }

  // Waits while the flag is set. Flags are held for one step, mostly
  // microseconds: a waiter first yields a few times, then checks every
  // millisecond, so a short hold does not cost a whole millisecond of the
  // loop thread that waits.
  void AcquireBusy(Busy flag) {
    for (int tries = 0; !TryAcquireBusy(flag); ++tries) {
      if (tries < kBusyYields) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  void ReleaseBusy(Busy flag) { WriteBusy(flag, 0); }

  // Held for each change of where the object stands (its coordinates and
  // its grid entry together; see world/places.h), so that two movers of one
  // object never interleave. Apart from the field lock: a change of place
  // spans several field accesses and the grid's lock.
  RecordLock& PlaceLock() const { return place_lock_; }

 protected:
  static constexpr int kBusyYields = 32;
  static constexpr size_t Slot(Busy flag) { return static_cast<size_t>(flag); }

  bool IsDeletedLocked() const { return deleted_.load(std::memory_order_relaxed) != 0; }

  // Sets the flag for good; the caller holds the lock.
  void MarkDeletedLocked() { deleted_.store(1, std::memory_order_release); }

  template <class T>
  T Read(const T& field) const {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked()) return T{};
    return field;
  }

  template <class T>
  void Write(T& field, T value) {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked()) return;
    field = std::move(value);
  }

  uint8_t ReadBusy(Busy flag) const {
    std::lock_guard guard(lock_);
    return IsDeletedLocked() ? 0 : busy_[Slot(flag)];
  }

  void WriteBusy(Busy flag, uint8_t value) {
    std::lock_guard guard(lock_);
    if (!IsDeletedLocked()) busy_[Slot(flag)] = value;
  }

  template <class E>
  void ListResize(std::vector<E>& list, size_t length) {
    std::lock_guard guard(lock_);
    if (!IsDeletedLocked()) list.resize(length);
  }

  template <class E>
  size_t ListCount(const std::vector<E>& list) const {
    std::lock_guard guard(lock_);
    return IsDeletedLocked() ? 0 : list.size();
  }

  template <class E>
  E ListAt(const std::vector<E>& list, size_t index) const {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked() || index >= list.size()) return E{};
    return list[index];
  }

  template <class E>
  bool ListSetAt(std::vector<E>& list, size_t index, E value) {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked() || index >= list.size()) return false;
    list[index] = std::move(value);
    return true;
  }

  template <class E>
  void ListAppend(std::vector<E>& list, E value) {
    std::lock_guard guard(lock_);
    if (!IsDeletedLocked()) list.push_back(std::move(value));
  }

  template <class E>
  bool ListContains(const std::vector<E>& list, const E& value) const {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked()) return false;
    for (const E& element : list) {
      if (element == value) return true;
    }
    return false;
  }

  template <class E, class Pred>
  size_t ListRemoveIf(std::vector<E>& list, Pred pred) {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked()) return 0;
    return std::erase_if(list, pred);
  }

  template <class E>
  E ListTakeLast(std::vector<E>& list) {
    std::lock_guard guard(lock_);
    if (IsDeletedLocked() || list.empty()) return E{};
    E last = std::move(list.back());
    list.pop_back();
    return last;
  }

  mutable RecordLock lock_;
  mutable RecordLock place_lock_;
  std::atomic<uint8_t> deleted_{0};
  std::array<uint8_t, static_cast<size_t>(Busy::kCount)> busy_{};
};

// Holds one busy flag of one record for a scope: acquires on construction
// (waiting while another holder has it), releases on destruction.
template <class Record>
class BusyGuard {
 public:
  BusyGuard(std::shared_ptr<Record> record, typename Record::Busy flag) : record_(std::move(record)), flag_(flag) {
    if (record_) record_->AcquireBusy(flag_);
  }
  ~BusyGuard() { Release(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

  // Gives the flag back before the end of the scope.
  void Release() {
    if (record_) record_->ReleaseBusy(flag_);
    record_.reset();
  }

 private:
  std::shared_ptr<Record> record_;
  typename Record::Busy flag_;
};

// --- Field lists --------------------------------------------------------
// N(type, Name): a number; S(Name): a string; L(element, Name): a list.
// Busy flags are listed apart because they also name the flag to acquire.

// The attributes and skills players and NPCs share, in their order.
#define VEYRUNE_CHARACTER_STATS(N) \
  N(uint8_t, Strength)             \
  N(uint8_t, Dexterity)            \
  N(uint8_t, Intelligence)         \
  N(uint8_t, Hits)                 \
  N(uint8_t, Mana)                 \
  N(uint8_t, Fatigue)              \
  N(uint8_t, MagicDefense)         \
  N(uint8_t, BattleDefense)        \
  N(uint8_t, Stealing)             \
  N(uint8_t, Hiding)               \
  N(uint8_t, FirstAid)             \
  N(uint8_t, DetectTrap)           \
  N(uint8_t, Peek)                 \
  N(uint8_t, Magic)                \
  N(uint8_t, Melee)                \
  N(uint8_t, RangedWeapons)        \
  N(uint8_t, Level)                \
  N(uint8_t, Privileged)           \
  N(uint8_t, Hidden)               \
  N(uint8_t, War)                  \
  N(uint8_t, Facing)               \
  N(uint8_t, Criminal)

// `Connection` is not in the list: it is a reference, written by hand below.
#define VEYRUNE_PLAYER_FIELDS(N, S, L) \
  N(uint32_t, ID)                      \
  N(uint32_t, DraggedItem)             \
  N(uint32_t, Experience)              \
  S(Name)                              \
  S(Password)                          \
  S(RealName)                          \
  S(Homepage)                          \
  S(EmailAddress)                      \
  S(PcInformation)                     \
  N(uint8_t, Online)                   \
  N(uint8_t, Dragging)                 \
  N(uint8_t, Sex)                      \
  N(uint8_t, Dead)                     \
  VEYRUNE_CHARACTER_STATS(N)           \
  N(uint16_t, X)                       \
  N(uint16_t, Y)                       \
  N(uint16_t, Graphic)                 \
  N(uint16_t, DraggedAmount)           \
  N(int8_t, Z)                         \
  L(uint32_t, EquippedItems)           \
  L(uint32_t, OpenContainers)          \
  L(tcprop, CProps)                    \
  N(uint8_t, InputPending)             \
  S(InputText)                         \
  L(uint32_t, KnownNpcs)               \
  L(uint32_t, KnownPlayers)            \
  L(uint32_t, KnownItems)

#define VEYRUNE_PLAYER_BUSY(B) \
  B(EquippedBusy)              \
  B(CPropsBusy)                \
  B(KnownNpcsBusy)             \
  B(KnownPlayersBusy)          \
  B(KnownItemsBusy)            \
  B(OpenContainersBusy)

#define VEYRUNE_NPC_FIELDS(N, S, L) \
  N(uint32_t, ID)                   \
  N(uint32_t, NpcType)              \
  N(uint32_t, Experience)           \
  S(Name)                           \
  N(uint8_t, Sex)                   \
  VEYRUNE_CHARACTER_STATS(N)        \
  N(uint16_t, X)                    \
  N(uint16_t, Y)                    \
  N(uint16_t, Graphic)              \
  N(int8_t, Z)                      \
  S(ScriptName)                     \
  L(uint32_t, EquippedItems)        \
  L(tcprop, CProps)                 \
  L(TEvent, Events)

#define VEYRUNE_NPC_BUSY(B) \
  B(EquippedBusy)           \
  B(CPropsBusy)             \
  B(EventsBusy)

#define VEYRUNE_ITEM_FIELDS(N, S, L)   \
  N(uint32_t, ID)                      \
  N(uint32_t, ItemType)                \
  N(uint32_t, Contained)               \
  N(uint32_t, Equipped)                \
  N(uint32_t, DraggedBy)               \
  N(uint16_t, X)                       \
  N(uint16_t, Y)                       \
  N(uint16_t, Weight)                  \
  N(uint16_t, Graphic)                 \
  N(uint16_t, Color)                   \
  N(uint16_t, Gump)                    \
  N(uint16_t, DefaultInsertPositionX)  \
  N(uint16_t, DefaultInsertPositionY)  \
  N(uint16_t, Amount)                  \
  N(int8_t, Z)                         \
  S(ScriptName)                        \
  N(uint8_t, Container)                \
  N(uint8_t, Weapon)                   \
  N(uint8_t, WeaponSpeed)              \
  N(uint8_t, WeaponDamage)             \
  N(uint8_t, Armor)                    \
  N(uint8_t, ArmorStrength)            \
  N(uint8_t, Invisible)                \
  N(uint8_t, Stackable)                \
  N(uint8_t, Walkable)                 \
  N(uint8_t, Moveable)                 \
  N(uint8_t, Lighting)                 \
  L(uint32_t, ContainedItems)          \
  L(tcprop, CProps)

// `BeingDragged` is the item's busy mark as well as its drag state, so it is
// acquired like the busy flags.
#define VEYRUNE_ITEM_BUSY(B) \
  B(BeingDragged)            \
  B(ContentsBusy)            \
  B(CPropsBusy)

// --- Generators -----------------------------------------------------------

#define VEYRUNE_NUMBER_ACCESSORS(T, Name)                                    \
  T Name() const { return Read(Name##_); }                                   \
  void Set##Name(std::integral auto value) { Write(Name##_, static_cast<T>(value)); }

#define VEYRUNE_STRING_ACCESSORS(Name)                  \
  std::string Name() const { return Read(Name##_); }    \
  void Set##Name(std::string value) { Write(Name##_, std::move(value)); }

#define VEYRUNE_LIST_ACCESSORS(E, Name)                                                             \
  std::vector<E> Name() const { return Read(Name##_); }                                             \
  void Set##Name(std::vector<E> value) { Write(Name##_, std::move(value)); }                        \
  void Resize##Name(size_t length) { ListResize(Name##_, length); }                                 \
  size_t Name##Count() const { return ListCount(Name##_); }                                         \
  E Name##At(size_t index) const { return ListAt(Name##_, index); }                                 \
  bool Set##Name##At(size_t index, E value) { return ListSetAt(Name##_, index, std::move(value)); } \
  void Append##Name(E value) { ListAppend(Name##_, std::move(value)); }                             \
  bool Name##Contains(const E& value) const { return ListContains(Name##_, value); }                \
  template <class Pred>                                                                             \
  size_t Remove##Name##If(Pred pred) {                                                              \
    return ListRemoveIf(Name##_, pred);                                                             \
  }                                                                                                 \
  E TakeLast##Name() { return ListTakeLast(Name##_); }

#define VEYRUNE_BUSY_ACCESSORS(Name)                      \
  uint8_t Name() const { return ReadBusy(Busy::Name); }   \
  void Set##Name(std::integral auto value) { WriteBusy(Busy::Name, static_cast<uint8_t>(value)); }

#define VEYRUNE_NUMBER_MEMBER(T, Name) T Name##_{};
#define VEYRUNE_STRING_MEMBER(Name) std::string Name##_;
#define VEYRUNE_LIST_MEMBER(E, Name) std::vector<E> Name##_;
#define VEYRUNE_BUSY_ENUMERATOR(Name) Name,

#define VEYRUNE_RECORD_ACCESSORS(FIELDS, BUSY)                                            \
  FIELDS(VEYRUNE_NUMBER_ACCESSORS, VEYRUNE_STRING_ACCESSORS, VEYRUNE_LIST_ACCESSORS) \
  BUSY(VEYRUNE_BUSY_ACCESSORS)

#define VEYRUNE_RECORD_MEMBERS(FIELDS) FIELDS(VEYRUNE_NUMBER_MEMBER, VEYRUNE_STRING_MEMBER, VEYRUNE_LIST_MEMBER)

// --- The records ------------------------------------------------------------

enum class PlayerBusy : uint8_t { VEYRUNE_PLAYER_BUSY(VEYRUNE_BUSY_ENUMERATOR) kCount };
enum class NpcBusy : uint8_t { VEYRUNE_NPC_BUSY(VEYRUNE_BUSY_ENUMERATOR) kCount };
enum class ItemBusy : uint8_t { VEYRUNE_ITEM_BUSY(VEYRUNE_BUSY_ENUMERATOR) kCount };

class tplayer : public WorldRecord<PlayerBusy> {
 public:
  VEYRUNE_RECORD_ACCESSORS(VEYRUNE_PLAYER_FIELDS, VEYRUNE_PLAYER_BUSY)

  // Whether the player sees hidden characters and invisible items: any
  // nonzero `Privileged` (world files and scripts may store other values
  // than 1). The one test of the flag; nothing compares it to a number.
  bool IsPrivileged() const { return Privileged() != 0; }

  // Shared with the connection's session: it stays a valid (closed) object
  // after the client goes, until the logout clears it, so the "onlogout"
  // script and anything else still reaching it in between find a closed
  // connection rather than freed memory.
  std::shared_ptr<tclient> Connection() const;
  void SetConnection(const std::shared_ptr<tclient>& connection);

  std::optional<RemovedPlace> MarkDeleted();

 private:
  VEYRUNE_RECORD_MEMBERS(VEYRUNE_PLAYER_FIELDS)
  std::shared_ptr<tclient> Connection_;
};

class tnpc : public WorldRecord<NpcBusy> {
 public:
  VEYRUNE_RECORD_ACCESSORS(VEYRUNE_NPC_FIELDS, VEYRUNE_NPC_BUSY)

  // As for players: any nonzero `Privileged`.
  bool IsPrivileged() const { return Privileged() != 0; }

  std::optional<RemovedPlace> MarkDeleted();

 private:
  VEYRUNE_RECORD_MEMBERS(VEYRUNE_NPC_FIELDS)
};

class titem : public WorldRecord<ItemBusy> {
 public:
  VEYRUNE_RECORD_ACCESSORS(VEYRUNE_ITEM_FIELDS, VEYRUNE_ITEM_BUSY)

  std::optional<RemovedPlace> MarkDeleted();

 private:
  VEYRUNE_RECORD_MEMBERS(VEYRUNE_ITEM_FIELDS)

  friend std::shared_ptr<titem> CopyItem(const titem& source);
};

// A copy of an item for a stack split: every field equal to the source's,
// taken in one locked step, except that the copy starts free: no busy flag
// set, not being dragged and no dragging player (a copy made while the
// source was busy must not stay busy for ever). The ID is the source's;
// the caller gives it its own. None when the source is deleted.
std::shared_ptr<titem> CopyItem(const titem& source);

// A record of the given kind that is deleted from the start: entry 0 of its
// table, the null object every empty lookup yields.
template <class Record>
std::shared_ptr<Record> MakeDeletedRecord() {
  auto record = std::make_shared<Record>();
  record->MarkDeleted();
  return record;
}

}  // namespace veyrune
