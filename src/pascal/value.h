#pragma once
// Run-time values. A slot is 8 bytes: ordinals and floats live in it
// directly; strings and heap objects (dynamic arrays, records, static arrays,
// sets) are reference-counted buffers behind a pointer, shared until written
// (copy-on-write). nil stands for the empty string, the empty array and the
// all-zero record or static array, so a fresh slot needs no allocation.
// Constants of a program have a negative count: they are never counted or
// freed, which lets every executor on every thread share them.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace veyrune::pascal {

struct HeapObj;
struct StrObj;
struct ArrObj;

union Slot {
  int64_t i;
  double f;
  StrObj* s;
  ArrObj* a;
  Slot* ref;  // a var parameter: the address of the caller's slot
};
static_assert(sizeof(Slot) == 8);

// Which slots of a heap object hold references.
struct Layout {
  uint32_t size = 0;        // slot count of a record or static array; 0 for a dynamic array
  bool dynamic = false;     // a dynamic array (length in the object)
  bool elem_managed = false;        // arrays: every element is managed
  std::vector<uint8_t> managed;     // records: per field
  std::vector<uint8_t> strings;     // per slot (records) or elem (arrays): the reference is a string
  bool elem_string = false;
  bool IsManaged(uint32_t i) const { return managed.empty() ? elem_managed : managed[i] != 0; }
  bool IsString(uint32_t i) const { return strings.empty() ? elem_string : strings[i] != 0; }
};

// The first member of every heap object, so that a reference can be
// counted and freed without knowing what it points to.
struct HeapHead {
  int32_t rc;
  uint32_t len;
  uint32_t cap;
  uint32_t is_array;
};

struct StrObj {
  HeapHead h;
  char data[1];  // len characters, then a terminating 0
  std::string_view view() const { return {data, h.len}; }
};

struct ArrObj {
  HeapHead h;
  const Layout* layout;
  Slot data[1];
};

// The largest string (in characters) and dynamic array (in elements) the
// machine will allocate; a request above it is the out-of-memory run-time
// error, never an allocation attempt. The limits hold per thread, set by the
// executor that runs there (ExecutorLimits).
constexpr uint64_t kMaxStringLength = 256u * 1024 * 1024;
constexpr uint64_t kMaxArrayLength = 32u * 1024 * 1024;
uint64_t MaxStringLength();
uint64_t MaxArrayLength();
// Sets the limits of the current thread for its lifetime.
class ValueLimits {
 public:
  ValueLimits(uint64_t max_string, uint64_t max_array);
  ~ValueLimits();
  ValueLimits(const ValueLimits&) = delete;
  ValueLimits& operator=(const ValueLimits&) = delete;

 private:
  uint64_t saved_string_, saved_array_;
};

inline std::string_view StrView(const StrObj* s) { return s ? s->view() : std::string_view(); }
inline uint32_t StrLen(const StrObj* s) { return s ? s->h.len : 0; }

StrObj* NewString(std::string_view text);              // count 1; nil for ""
StrObj* NewStringUninit(uint32_t len);                 // count 1, len > 0
StrObj* NewConstString(std::string_view text);         // never counted
void FreeConstString(StrObj* s);
void FreeString(StrObj* s);
void FreeArray(ArrObj* a);

inline HeapHead* Head(Slot s) { return reinterpret_cast<HeapHead*>(s.s); }
inline void Retain(StrObj* s) {
  if (s && s->h.rc > 0) ++s->h.rc;
}
inline void Release(StrObj* s) {
  if (s && s->h.rc > 0 && --s->h.rc == 0) FreeString(s);
}
inline void Retain(ArrObj* a) {
  if (a && a->h.rc > 0) ++a->h.rc;
}
inline void Release(ArrObj* a) {
  if (a && a->h.rc > 0 && --a->h.rc == 0) FreeArray(a);
}
// Any managed slot: a string or a heap object, told apart by its head.
inline void RetainAny(Slot s) {
  HeapHead* h = Head(s);
  if (h && h->rc > 0) ++h->rc;
}
inline void ReleaseAny(Slot& s) {
  HeapHead* h = Head(s);
  if (h && h->rc > 0 && --h->rc == 0) {
    if (h->is_array) FreeArray(s.a);
    else FreeString(s.s);
  }
  s.i = 0;
}
inline void ReleaseSlot(Slot& s, bool) { ReleaseAny(s); }
inline void RetainSlot(Slot s, bool) { RetainAny(s); }

// Heap objects.
ArrObj* NewArray(const Layout* layout, uint32_t len);   // zeroed, count 1
// Makes the record, static array or set in `slot` unshared (copying it when
// shared, creating it when nil) and returns it. A dynamic array is returned
// as it is: it is a reference, shared on purpose.
ArrObj* UniqueArray(Slot& slot, const Layout* layout);
// Dynamic array resize; returns false when len exceeds MaxArrayLength().
bool ResizeArray(Slot& slot, const Layout* layout, uint64_t len);
StrObj* UniqueString(Slot& slot);
bool ResizeString(Slot& slot, uint64_t len);
// s := s + text, in place when s is not shared. False past MaxStringLength().
bool AppendString(Slot& slot, std::string_view text);

inline uint32_t ArrLen(const ArrObj* a, const Layout* layout) {
  return layout->dynamic ? (a ? a->h.len : 0) : layout->size;
}

}  // namespace veyrune::pascal
