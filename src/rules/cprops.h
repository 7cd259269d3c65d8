#pragma once

// Custom properties of players, NPCs and items (CProps) and global
// properties of the world (GProps): named entries carrying a text, a signed
// and an unsigned number at once. Names are exact, case-sensitive text; a
// list keeps its insertion order and setting a name again overwrites its
// entry. Each search and write holds the object's `CPropsBusy` flag (the
// GProp list's lock), so two scripts setting properties of one object never
// lose an entry, and a save never writes a list half-changed.
//
// While the server is not active, for a type other than player, NPC or item,
// or for an index that names no object, a read finds nothing (empty, 0 or
// false) and a write is lost.

#include <cstdint>
#include <string>

namespace veyrune::rules {

// Nothing for an empty name. The argument order (text, cardinal, integer)
// is the scripts'.
void PrimitiveSetCProp(uint32_t type, uint32_t index, std::string name, std::string string_value,
                       uint32_t cardinal_value, int32_t integer_value);
std::string PrimitiveGetCPropStringValue(uint32_t type, uint32_t index, std::string name);
uint32_t PrimitiveGetCPropCardinalValue(uint32_t type, uint32_t index, std::string name);
int32_t PrimitiveGetCPropIntegerValue(uint32_t type, uint32_t index, std::string name);
bool PrimitiveCPropExists(uint32_t type, uint32_t index, std::string name);
// Removes every entry of the name; the others keep their order.
void PrimitiveEraseCProp(uint32_t type, uint32_t index, std::string name);

void SetGProp(std::string name, std::string string_value, uint32_t cardinal_value, int32_t integer_value);
std::string GetGPropStringValue(std::string name);
uint32_t GetGPropCardinalValue(std::string name);
int32_t GetGPropIntegerValue(std::string name);
bool GPropExists(std::string name);
void EraseGProp(std::string name);

}  // namespace veyrune::rules
