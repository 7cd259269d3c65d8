#pragma once
// The static types of the language. Every expression gets one from the
// checker; the code generator picks instructions by them, so the machine
// never asks what a value is.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::pascal {

enum class TypeKind : uint8_t {
  Void,      // no value (a procedure's result)
  Integer,   // every integer width, told apart by the range lo..hi
  Boolean,
  Char,
  Enum,
  Float,     // Single, Double and Extended alike: one 64-bit float
  String,
  Set,       // up to 256 members (ordinal values 0..255)
  StaticArray,
  DynArray,
  Record,
  Nil,       // the type of the literal nil, assignable to dynamic arrays
  Exception, // the object named in an except handler: only .Message is read
};

struct Type;
struct Layout;

struct Field {
  std::string name;        // as written
  std::string key;         // upper case, for lookup
  const Type* type = nullptr;
};

struct Type {
  TypeKind kind = TypeKind::Void;
  std::string name;        // for messages; empty for anonymous types
  // Ordinals (Integer, Boolean, Char, Enum): the value range. Values in a
  // slot are always normalised to it by the instruction that stores them.
  int64_t lo = 0, hi = 0;
  // Enum: the member names.
  std::vector<std::string> members;
  // Set, StaticArray, DynArray: the element type. StaticArray: index range
  // lo..hi (index type in `index`).
  const Type* elem = nullptr;
  const Type* index = nullptr;
  // Record fields.
  std::vector<Field> fields;
  // Slot layout of the heap object of a record or static array, an index
  // into Program::layouts; -1 for other kinds.
  int layout = -1;
  const Layout* layout_ptr = nullptr;  // the same layout, for host access to values

  bool IsOrdinal() const {
    return kind == TypeKind::Integer || kind == TypeKind::Boolean || kind == TypeKind::Char ||
           kind == TypeKind::Enum;
  }
  bool IsNumeric() const { return kind == TypeKind::Integer || kind == TypeKind::Float; }
  // A slot holding this type owns a reference that must be released.
  bool IsManaged() const {
    return kind == TypeKind::String || kind == TypeKind::DynArray || kind == TypeKind::Record ||
           kind == TypeKind::StaticArray || kind == TypeKind::Set || kind == TypeKind::Exception;
  }
  int64_t Length() const { return kind == TypeKind::StaticArray ? hi - lo + 1 : 0; }
  const Field* FindField(const std::string& key) const {
    for (const auto& f : fields)
      if (f.key == key) return &f;
    return nullptr;
  }
};

// The text of a type for messages: "Integer", "array of Byte".
std::string TypeName(const Type* t);

// Widths for WRAP and NOT: the integer types narrower than 64 bits.
enum WrapKind : int32_t { kWrapU8, kWrapI8, kWrapU16, kWrapI16, kWrapU32, kWrapI32, kWrapBool, kWrapNone };

// The width a value is normalised to when stored into a variable of type t
// (kWrapNone when it needs no change), and the normalisation itself.
WrapKind WrapFor(const Type* t);
inline int64_t WrapInt(int64_t v, int32_t kind) {
  switch (kind) {
    case kWrapU8: return static_cast<uint8_t>(v);
    case kWrapI8: return static_cast<int8_t>(v);
    case kWrapU16: return static_cast<uint16_t>(v);
    case kWrapI16: return static_cast<int16_t>(v);
    case kWrapU32: return static_cast<uint32_t>(v);
    case kWrapI32: return static_cast<int32_t>(v);
    case kWrapBool: return v != 0;
    default: return v;
  }
}

// Names are compared in upper case.
std::string UpperName(std::string_view s);

}  // namespace veyrune::pascal
