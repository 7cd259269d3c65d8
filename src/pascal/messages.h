#pragma once
// Compiler messages, collected rather than thrown at the first one.

#include <cstdint>
#include <string>
#include <vector>

namespace veyrune::pascal {

enum class MessageKind : uint8_t { Error, Warning, Hint };

// Positions are those of the file the place comes from (see SourcePiece):
// for a text compiled without pieces, the text itself.
struct Message {
  MessageKind kind = MessageKind::Error;
  uint32_t row = 1;     // 1-based
  uint32_t col = 1;     // 1-based
  uint32_t offset = 0;  // 0-based character offset into that file
  std::string text;     // the wording alone: "Unknown identifier 'Foo'"
  uint16_t file = 0;    // the host's number of the file

  // "[Error] (12:5): Unknown identifier 'Foo'"
  std::string FullText() const;
};

}  // namespace veyrune::pascal
