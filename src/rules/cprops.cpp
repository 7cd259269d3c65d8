/*
 * Stores, finds and erases named entries in the property lists of single objects and in the one
 * list of the world, with the same list helpers for both. Object calls go through WithCProps,
 * which picks the record by type, and WithRecordList, which lets an action work on a copy of the
 * list and stores it only when the action returns true. World calls work directly on the shared
 * list inside gprops.With. The getters differ only in the picker they hand down.
 */
#include "rules/cprops.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "rules/lookup.h"
#include "world/global_lists.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

using PropertyList = std::vector<tcprop>;

// --- One list: the same rules for CProps and GProps ------------------------------

const tcprop* Find(const PropertyList& list, const std::string& name) {
  auto found = std::find_if(list.begin(), list.end(), [&](const tcprop& entry) { return entry.name == name; });
  // The pointer leads into the list and is good only until the list changes or goes, so Value
  // copies out what it needs at once.
  return found == list.end() ? nullptr : &*found;
}

void Store(PropertyList& list, std::string name, std::string string_value, uint32_t cardinal_value,
           int32_t integer_value) {
  // The name is compared here before it is moved from below. Setting "a" to ("x", 5, -1) and then
  // to ("", 7, 0) leaves one entry in its old position holding "", 7 and 0: no former value
  // survives.
  auto found = std::find_if(list.begin(), list.end(), [&](const tcprop& entry) { return entry.name == name; });
  tcprop& entry = found == list.end() ? list.emplace_back() : *found;
  entry.name = std::move(name);
  entry.string_value = std::move(string_value);
  entry.integer_value = integer_value;
  entry.cardinal_value = cardinal_value;
}

// Whether an entry went.
bool Erase(PropertyList& list, const std::string& name) {
  return std::erase_if(list, [&](const tcprop& entry) { return entry.name == name; }) != 0;
}

// The wanted value of the first entry of the name: T{} when there is none.
template <class T, class Pick>
T Value(const PropertyList& list, const std::string& name, Pick pick) {
  // A stored 0 or empty text reads the same as a missing entry; only kExists tells the two apart.
  const tcprop* entry = Find(list, name);
  return entry ? pick(*entry) : T{};
}

const auto kString = [](const tcprop& e) { return e.string_value; };
const auto kCardinal = [](const tcprop& e) { return e.cardinal_value; };
const auto kInteger = [](const tcprop& e) { return e.integer_value; };
const auto kExists = [](const tcprop&) { return true; };

// --- The lists of objects -----------------------------------------------------------

// Runs `action` on the object's list under its `CPropsBusy` flag; a change
// (action returned true) is stored before the flag goes.
template <class Record, class Action>
void WithRecordList(std::shared_ptr<Record> record, Action& action) {
  // Declared first, the guard is released last, so the copy, the change and the store are one step
  // for whoever else takes the flag.
  BusyGuard guard(record, Record::Busy::CPropsBusy);
  PropertyList list = record->CProps();
  if (action(list)) record->SetCProps(std::move(list));
}

// The same for an object given by type and index; false when the type has
// no list or the server is not active.
template <class Action>
bool WithCProps(uint32_t type, uint32_t index, Action action) {
  if (!IsServerActive()) return false;
  const tdatah& data = TheWorld().data;
  switch (type) {
    case OTPLAYER:
      WithRecordList(data.PlayerAt(index), action);
      return true;
    case OTNPC:
      WithRecordList(data.NpcAt(index), action);
      return true;
    case OTITEM:
      WithRecordList(data.ItemAt(index), action);
      return true;
    default:
      return false;
  }
}

template <class T, class Pick>
T CPropValue(uint32_t type, uint32_t index, const std::string& name, Pick pick) {
  // Stays T{} when WithCProps does not run the action. The action returns false, so a read never
  // writes the list back.
  T value{};
  WithCProps(type, index, [&](const PropertyList& list) {
    value = Value<T>(list, name, pick);
    return false;
  });
  return value;
}

template <class T, class Pick>
T GPropValue(const std::string& name, Pick pick) {
  if (!IsServerActive()) return T{};
  // The value is copied out while With still runs, so the result does not refer into the shared
  // list.
  return TheGlobalLists().gprops.With([&](const PropertyList& list) { return Value<T>(list, name, pick); });
}

}  // namespace

void PrimitiveSetCProp(uint32_t type, uint32_t index, std::string name, std::string string_value,
                       uint32_t cardinal_value, int32_t integer_value) {
  if (name.empty()) return;
  WithCProps(type, index, [&](PropertyList& list) {
    // The texts can be moved out because WithCProps runs the action at most once.
    Store(list, std::move(name), std::move(string_value), cardinal_value, integer_value);
    return true;
  });
}

std::string PrimitiveGetCPropStringValue(uint32_t type, uint32_t index, std::string name) {
  return CPropValue<std::string>(type, index, name, kString);
}
uint32_t PrimitiveGetCPropCardinalValue(uint32_t type, uint32_t index, std::string name) {
  return CPropValue<uint32_t>(type, index, name, kCardinal);
}
int32_t PrimitiveGetCPropIntegerValue(uint32_t type, uint32_t index, std::string name) {
  return CPropValue<int32_t>(type, index, name, kInteger);
}
bool PrimitiveCPropExists(uint32_t type, uint32_t index, std::string name) {
  return CPropValue<bool>(type, index, name, kExists);
}

void PrimitiveEraseCProp(uint32_t type, uint32_t index, std::string name) {
  // Erase's answer decides the store: when no entry had the name, the record is not written.
  WithCProps(type, index, [&](PropertyList& list) { return Erase(list, name); });
}

void SetGProp(std::string name, std::string string_value, uint32_t cardinal_value, int32_t integer_value) {
  if (!IsServerActive() || name.empty()) return;
  // Changes the shared list in place, so unlike the object path there is no store step and the
  // action returns nothing.
  TheGlobalLists().gprops.With([&](PropertyList& list) {
    Store(list, std::move(name), std::move(string_value), cardinal_value, integer_value);
  });
}

std::string GetGPropStringValue(std::string name) { return GPropValue<std::string>(name, kString); }
uint32_t GetGPropCardinalValue(std::string name) { return GPropValue<uint32_t>(name, kCardinal); }
int32_t GetGPropIntegerValue(std::string name) { return GPropValue<int32_t>(name, kInteger); }
bool GPropExists(std::string name) { return GPropValue<bool>(name, kExists); }

void EraseGProp(std::string name) {
  if (!IsServerActive()) return;
  TheGlobalLists().gprops.With([&](PropertyList& list) { Erase(list, name); });
}

}  // namespace veyrune::rules
