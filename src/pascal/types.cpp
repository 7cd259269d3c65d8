/*
 * Turns static types into what other code needs from them: the width a stored value is wrapped to,
 * the text shown in messages, and the upper-case form in which names are looked up.
 */
#include "pascal/types.h"

#include <cctype>
#include <limits>

namespace veyrune::pascal {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUInt32Max = std::numeric_limits<uint32_t>::max();

}  // namespace

std::string UpperName(std::string_view s) {
  std::string u(s);
  // The cast through unsigned char is needed because toupper is undefined for negative values,
  // which a plain char above 127 may have.
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

WrapKind WrapFor(const Type* t) {
  switch (t->kind) {
    case TypeKind::Char: return kWrapU8;
    case TypeKind::Boolean: return kWrapBool;
    case TypeKind::Integer:
      // The smallest width that holds the whole range wins, unsigned when lo is not negative:
      // 0..300 gives kWrapU16, while -1..200 fails the kWrapI8 test and gives kWrapI16.
      if (t->lo >= 0) {
        if (t->hi <= 255) return kWrapU8;
        if (t->hi <= 65535) return kWrapU16;
        if (t->hi <= kUInt32Max) return kWrapU32;
        return kWrapNone;
      }
      if (t->lo >= -128 && t->hi <= 127) return kWrapI8;
      if (t->lo >= -32768 && t->hi <= 32767) return kWrapI16;
      if (t->lo >= kInt32Min && t->hi <= kInt32Max) return kWrapI32;
      return kWrapNone;
    default: return kWrapNone;
  }
}

std::string TypeName(const Type* t) {
  if (!t) return "?";
  // A declared name ends the recursion, so only anonymous types are spelled out, such as
  // "array[1..3] of Byte".
  if (!t->name.empty()) return t->name;
  switch (t->kind) {
    case TypeKind::Void: return "untyped";
    case TypeKind::Integer: return "Integer";
    case TypeKind::Boolean: return "Boolean";
    case TypeKind::Char: return "Char";
    case TypeKind::Enum: return "enumeration";
    case TypeKind::Float: return "Double";
    case TypeKind::String: return "String";
    case TypeKind::Set: return "set of " + TypeName(t->elem);
    case TypeKind::StaticArray:
      return "array[" + std::to_string(t->lo) + ".." + std::to_string(t->hi) + "] of " + TypeName(t->elem);
    case TypeKind::DynArray: return "array of " + TypeName(t->elem);
    case TypeKind::Record: return "record";
    case TypeKind::Nil: return "nil";
    case TypeKind::Exception: return "Exception";
  }
  return "?";
}

}  // namespace veyrune::pascal
