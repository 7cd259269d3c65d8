/*
 * Maps compiler offsets to file positions by walking the text with two counters, the index in the
 * file and the compiler's count.
 */
#include "frontend/desktop/script_offset.h"

namespace veyrune::desktop {

int64_t TextIndexOfCompilerOffset(std::string_view text, int64_t offset) {
  if (offset <= 0) return 0;
  const auto size = static_cast<int64_t>(text.size());
  int64_t index = 0;
  int64_t counted = 0;  // the compiler's count at `index`
  while (index < size) {
    if (counted >= offset) return index;
    const char c = text[index];
    if (c == '\r' && index + 1 < size && text[index + 1] == '\n') {
      // Offset 2 in a, CR, LF, b is the LF at index 2; without this test the pair would be skipped
      // and b returned.
      if (offset == counted + 1) return index + 1;
      index += 2;
      counted += 2;
    } else if (c == '\r' || c == '\n') {
      // One character in the file, two for the compiler.
      if (offset == counted + 1) return index;
      index += 1;
      // In a, LF, b this moves the count from 1 to 3, so offset 3 finds b at index 2.
      counted += 2;
    } else {
      index += 1;
      counted += 1;
    }
  }
  return size;
}

LineEnd LineEndOf(std::string_view text) {
  const size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return LineEnd::kCrLf;
  if (text[at] == '\n') return LineEnd::kLf;
  return (at + 1 < text.size() && text[at + 1] == '\n') ? LineEnd::kCrLf : LineEnd::kCr;
}

}  // namespace veyrune::desktop
