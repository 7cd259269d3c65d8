#pragma once

#include <cstddef>

namespace veyrune {

// A block of memory for the text of a whole INI file. The world files run to
// hundreds of megabytes; faulting that much memory in 4 KB pages costs more
// than parsing it, so large blocks are mapped directly with transparent huge
// pages requested, and grow in place (mremap) without copying.
class TextBlock {
 public:
  TextBlock() = default;
  explicit TextBlock(size_t capacity) { Grow(capacity, 0); }
  ~TextBlock() { Release(); }
  TextBlock(TextBlock&& other) noexcept { *this = static_cast<TextBlock&&>(other); }
  TextBlock& operator=(TextBlock&& other) noexcept;
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

  // Makes room for at least `capacity` bytes, keeping the first `used` ones.
  // Throws std::bad_alloc.
  void Grow(size_t capacity, size_t used);

 private:
  void Release();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace veyrune
