/*
 * Holds a buffer in heap memory for requests below 1 MB and in a private mapping from there on;
 * mapped_ records which, so that growing and releasing use the matching calls.
 */
#include "ini/text_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace veyrune {

namespace {

constexpr size_t kMapThreshold = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

TextBlock& TextBlock::operator=(TextBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

void TextBlock::Grow(size_t capacity, size_t used) {
  if (capacity <= capacity_) return;
  // A mapped block does not get here: it has at least 2 MB, so a request this small has already
  // returned.
  if (capacity < kMapThreshold) {
    capacity = RoundUp(capacity, 64);
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return;
  }
  capacity = RoundUp(capacity, kHugePage);
  void* grown;
  if (mapped_) {
    grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  } else {
    grown = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  // The members are still unchanged, so after the throw the block keeps its old memory and
  // content.
  if (grown == MAP_FAILED) throw std::bad_alloc();
  ::madvise(grown, capacity, MADV_HUGEPAGE);  // a hint: without it, still correct
  // mremap carries the content along; only a heap block has to be copied and freed.
  if (!mapped_) {
    if (used) std::memcpy(grown, data_, used);
    std::free(data_);
  }
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  mapped_ = true;
}

void TextBlock::Release() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

}  // namespace veyrune
