/*
 * Allocates, copies, resizes and frees the reference-counted strings and arrays that slots point
 * to. New objects start with count 1, and a writer first goes through UniqueString or UniqueArray,
 * which replace a shared buffer in the slot by a private copy and drop the slot's count on the old
 * one. The resize and append functions do the same in one step and may move the buffer, so
 * pointers into it must be fetched again afterwards. Lengths are checked against limits kept per
 * thread, which a ValueLimits object sets and restores.
 */
#include "pascal/value.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace veyrune::pascal {

namespace {

thread_local uint64_t t_max_string = kMaxStringLength;
thread_local uint64_t t_max_array = kMaxArrayLength;

StrObj* AllocString(uint32_t cap) {
  // The extra byte is for the terminating 0. Only the head and the first character are set here,
  // so the caller must fill the rest and set len.
  void* mem = std::malloc(offsetof(StrObj, data) + cap + 1);
  if (!mem) throw std::bad_alloc();
  auto* s = static_cast<StrObj*>(mem);
  s->h.rc = 1;
  s->h.len = 0;
  s->h.cap = cap;
  s->h.is_array = 0;
  s->data[0] = 0;
  return s;
}

ArrObj* AllocArray(const Layout* layout, uint32_t cap) {
  // Room for one slot is kept even when cap is 0. The slots hold garbage until the caller fills
  // them, which must happen before FreeArray could walk them.
  size_t n = cap == 0 ? 1 : cap;
  void* mem = std::malloc(offsetof(ArrObj, data) + n * sizeof(Slot));
  if (!mem) throw std::bad_alloc();
  auto* a = static_cast<ArrObj*>(mem);
  a->h.rc = 1;
  a->h.len = 0;
  a->h.cap = cap;
  a->h.is_array = 1;
  a->layout = layout;
  return a;
}

}  // namespace

uint64_t MaxStringLength() { return t_max_string; }
uint64_t MaxArrayLength() { return t_max_array; }

ValueLimits::ValueLimits(uint64_t max_string, uint64_t max_array)
    : saved_string_(t_max_string), saved_array_(t_max_array) {
  // A request above the built-in maximum is cut to it, so every accepted length fits the uint32_t
  // len and cap of a heap head.
  t_max_string = max_string < kMaxStringLength ? max_string : kMaxStringLength;
  t_max_array = max_array < kMaxArrayLength ? max_array : kMaxArrayLength;
}

ValueLimits::~ValueLimits() {
  // Puts back the values found at construction, so nested objects must end in reverse order and on
  // the thread that made them.
  t_max_string = saved_string_;
  t_max_array = saved_array_;
}

StrObj* NewStringUninit(uint32_t len) {
  StrObj* s = AllocString(len);
  s->h.len = len;
  s->data[len] = 0;
  return s;
}

StrObj* NewString(std::string_view text) {
  if (text.empty()) return nullptr;
  StrObj* s = NewStringUninit(static_cast<uint32_t>(text.size()));
  std::memcpy(s->data, text.data(), text.size());
  return s;
}

StrObj* NewConstString(std::string_view text) {
  StrObj* s = NewString(text);
  // Retain and Release change only positive counts, and the copy-on-write tests look for exactly
  // 1, so -1 makes the string immortal and makes writers copy it.
  if (s) s->h.rc = -1;
  return s;
}

void FreeConstString(StrObj* s) { std::free(s); }

void FreeString(StrObj* s) { std::free(s); }

void FreeArray(ArrObj* a) {
  const Layout* l = a->layout;
  // Records carry a flag per slot and are scanned; an array has one flag for all its elements, so
  // an array of plain integers skips the loop.
  bool any = l->managed.empty() ? l->elem_managed : true;
  if (any) {
    for (uint32_t i = 0; i < a->h.len; ++i) {
      if (l->IsManaged(i)) ReleaseSlot(a->data[i], l->IsString(i));
    }
  }
  std::free(a);
}

ArrObj* NewArray(const Layout* layout, uint32_t len) {
  ArrObj* a = AllocArray(layout, len);
  a->h.len = len;
  // Zero bits are 0, 0.0 and nil alike, so the array is valid for any element type.
  std::memset(a->data, 0, sizeof(Slot) * len);
  return a;
}

ArrObj* UniqueArray(Slot& slot, const Layout* layout) {
  ArrObj* a = slot.a;
  // Dynamic arrays are references: every variable that holds one sees a
  // change to an element. Only SetLength makes a shared one private.
  if (layout->dynamic) return a;
  if (!a) {
    if (layout->dynamic) return nullptr;
    // A static array larger than the thread's limit ends the run as out of
    // memory (the executor turns bad_alloc into that error).
    if (layout->size > MaxArrayLength()) throw std::bad_alloc();
    slot.a = NewArray(layout, layout->size);
    return slot.a;
  }
  // Any other count, a constant's negative one included, means that somebody else can see the
  // object.
  if (a->h.rc == 1) return a;
  if (a->h.len > MaxArrayLength()) throw std::bad_alloc();
  ArrObj* copy = AllocArray(a->layout, a->h.len);
  copy->h.len = a->h.len;
  // The bitwise copy duplicates references without counting them. The loop below adds the missing
  // counts, and must do so before the old object is released, which might otherwise free the
  // elements.
  std::memcpy(copy->data, a->data, sizeof(Slot) * a->h.len);
  const Layout* l = a->layout;
  for (uint32_t i = 0; i < a->h.len; ++i)
    if (l->IsManaged(i)) RetainSlot(copy->data[i], l->IsString(i));
  Release(a);
  slot.a = copy;
  return copy;
}

bool ResizeArray(Slot& slot, const Layout* layout, uint64_t len) {
  if (len > MaxArrayLength()) return false;
  auto n = static_cast<uint32_t>(len);
  ArrObj* a = slot.a;
  if (n == 0) {
    Release(a);
    slot.a = nullptr;
    return true;
  }
  if (!a) {
    slot.a = NewArray(layout, n);
    return true;
  }
  if (a->h.rc != 1) {
    // Shared: copy the part that survives into a new object.
    ArrObj* copy = AllocArray(a->layout, n);
    // When growing from 3 to 5, 3 elements are kept and 2 zeroed; when shrinking from 5 to 3, only
    // the 3 kept ones are retained.
    uint32_t keep = a->h.len < n ? a->h.len : n;
    std::memcpy(copy->data, a->data, sizeof(Slot) * keep);
    for (uint32_t i = 0; i < keep; ++i)
      if (a->layout->IsManaged(i)) RetainSlot(copy->data[i], a->layout->IsString(i));
    std::memset(copy->data + keep, 0, sizeof(Slot) * (n - keep));
    copy->h.len = n;
    Release(a);
    slot.a = copy;
    return true;
  }
  if (n < a->h.len) {
    for (uint32_t i = n; i < a->h.len; ++i)
      if (a->layout->IsManaged(i)) ReleaseSlot(a->data[i], a->layout->IsString(i));
    // The capacity stays, so growing again within it needs no allocation.
    a->h.len = n;
    return true;
  }
  if (n > a->h.cap) {
    // Grow geometrically so that SetLength(A, Length(A) + 1) in a loop stays linear.
    uint64_t cap = a->h.cap + a->h.cap / 2;
    // With cap 10 and a wanted length of 11, the new capacity is 15; a jump to 40 takes exactly
    // 40.
    if (cap < n) cap = n;
    if (cap > MaxArrayLength()) cap = n;
    void* mem = std::realloc(a, offsetof(ArrObj, data) + cap * sizeof(Slot));
    if (!mem) throw std::bad_alloc();
    a = static_cast<ArrObj*>(mem);
    a->h.cap = static_cast<uint32_t>(cap);
    slot.a = a;
  }
  // Slots past the old length may hold leftovers of an earlier shrink, so they are zeroed even
  // when nothing was reallocated.
  std::memset(a->data + a->h.len, 0, sizeof(Slot) * (n - a->h.len));
  a->h.len = n;
  return true;
}

StrObj* UniqueString(Slot& slot) {
  StrObj* s = slot.s;
  if (!s || s->h.rc == 1) return s;
  StrObj* copy = NewString(s->view());
  Release(s);
  slot.s = copy;
  return copy;
}

bool ResizeString(Slot& slot, uint64_t len) {
  if (len > MaxStringLength()) return false;
  auto n = static_cast<uint32_t>(len);
  StrObj* s = slot.s;
  if (n == 0) {
    Release(s);
    slot.s = nullptr;
    return true;
  }
  // A buffer is reused only when it exists, is unshared and is large enough. Otherwise a new one
  // takes the surviving characters, padded with blanks.
  if (!s || s->h.rc != 1 || n > s->h.cap) {
    StrObj* copy = AllocString(n);
    uint32_t keep = StrLen(s) < n ? StrLen(s) : n;
    if (keep) std::memcpy(copy->data, s->data, keep);
    std::memset(copy->data + keep, ' ', n - keep);
    copy->h.len = n;
    copy->data[n] = 0;
    Release(s);
    slot.s = copy;
    return true;
  }
  if (n > s->h.len) std::memset(s->data + s->h.len, ' ', n - s->h.len);
  s->h.len = n;
  s->data[n] = 0;
  return true;
}

bool AppendString(Slot& slot, std::string_view text) {
  if (text.empty()) return true;
  StrObj* s = slot.s;
  if (s && text.data() >= s->data && text.data() <= s->data + s->h.cap) {
    // s := s + Copy(s, ...): the text lives in the buffer that may move.
    std::string copy(text);
    return AppendString(slot, copy);
  }
  uint64_t len = static_cast<uint64_t>(StrLen(s)) + text.size();
  if (len > MaxStringLength()) return false;
  auto n = static_cast<uint32_t>(len);
  if (s && s->h.rc == 1 && n <= s->h.cap) {
    std::memcpy(s->data + s->h.len, text.data(), text.size());
    s->h.len = n;
    s->data[n] = 0;
    return true;
  }
  uint64_t cap = n;
  if (s && s->h.rc == 1) {
    // Doubling keeps repeated appends linear: a full buffer of 16 that needs 17 becomes 32. Near
    // the limit only the exact length is taken.
    cap = static_cast<uint64_t>(s->h.cap) * 2;
    if (cap < n) cap = n;
    if (cap > MaxStringLength()) cap = n;
    void* mem = std::realloc(s, offsetof(StrObj, data) + cap + 1);
    if (!mem) throw std::bad_alloc();
    s = static_cast<StrObj*>(mem);
    s->h.cap = static_cast<uint32_t>(cap);
    std::memcpy(s->data + s->h.len, text.data(), text.size());
    s->h.len = n;
    s->data[n] = 0;
    slot.s = s;
    return true;
  }
  // A nil or shared string gets at least 16 characters of room, so the next few short appends stay
  // in place.
  StrObj* copy = AllocString(static_cast<uint32_t>(cap < 16 ? 16 : cap));
  uint32_t old = StrLen(s);
  if (old) std::memcpy(copy->data, s->data, old);
  std::memcpy(copy->data + old, text.data(), text.size());
  copy->h.len = n;
  copy->data[n] = 0;
  Release(s);
  slot.s = copy;
  return true;
}

}  // namespace veyrune::pascal
