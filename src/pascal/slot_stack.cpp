#include "pascal/slot_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace veyrune::pascal {

namespace {

// Address space reserved at a time: a single mapping holds many stacks.
constexpr size_t kReservation = size_t{1} << 30;
// Released stacks kept with their pages for the next run of the same size:
// enough for every worker's next start, few enough that the memory a burst
// of runs touched goes back to the system.
constexpr size_t kWarmStacks = 64;

struct SizeClass {
  std::vector<void*> warm;  // pages still present (LIFO: the hottest first)
  std::vector<void*> cold;  // pages given back
};

struct Arena {
  std::mutex lock;
  std::map<size_t, SizeClass> classes;  // by size in bytes
  char* next = nullptr;                  // the unused part of the current reservation
  char* end = nullptr;
};

Arena& TheArena() {
  // Never destroyed: executors of static objects may release after exit.
  static Arena* const arena = new Arena;
  return *arena;
}

size_t StackBytes(size_t slots) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = slots * sizeof(Slot);
  return (bytes + page - 1) / page * page;
}

// Under the arena's lock; nullptr when no address space is left.
void* Carve(Arena& arena, size_t bytes) {
  if (static_cast<size_t>(arena.end - arena.next) < bytes) {
    const size_t size = bytes > kReservation ? bytes : kReservation;
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    // The tail of the previous reservation stays unused: it is address
    // space only.
    arena.next = static_cast<char*>(region);
    arena.end = arena.next + size;
  }
  void* stack = arena.next;
  arena.next += bytes;
  return stack;
}

}  // namespace

Slot* AcquireSlotStack(size_t slots) {
  const size_t bytes = StackBytes(slots);
  Arena& arena = TheArena();
  std::lock_guard guard(arena.lock);
  SizeClass& size_class = arena.classes[bytes];
  void* stack = nullptr;
  if (!size_class.warm.empty()) {
    stack = size_class.warm.back();
    size_class.warm.pop_back();
  } else if (!size_class.cold.empty()) {
    stack = size_class.cold.back();
    size_class.cold.pop_back();
  } else {
    stack = Carve(arena, bytes);
    // Where address space cannot be reserved (strict overcommit), the heap,
    // page-aligned so that giving its pages back touches nothing else; such
    // a stack is recycled like the others, never freed.
    if (stack == nullptr) stack = ::operator new(bytes, std::align_val_t{static_cast<size_t>(sysconf(_SC_PAGESIZE))});
  }
  return static_cast<Slot*>(stack);
}

void ReleaseSlotStack(Slot* stack, size_t slots) {
  const size_t bytes = StackBytes(slots);
  Arena& arena = TheArena();
  std::lock_guard guard(arena.lock);
  SizeClass& size_class = arena.classes[bytes];
  if (size_class.warm.size() < kWarmStacks) {
    size_class.warm.push_back(stack);
    return;
  }
  madvise(stack, bytes, MADV_DONTNEED);
  size_class.cold.push_back(stack);
}

}  // namespace veyrune::pascal
