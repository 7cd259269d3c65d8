#pragma once

// The pieces of a typed line: its text as the speech packet carries it, and
// a '#' line taken apart into the command script it names and the text
// handed to that script.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veyrune::protocol {

// The text of a speech packet: from offset 9 to the byte before the closing
// NUL, ending at an earlier NUL, and never longer than a text packet can
// carry back to the listeners (the rest of the line is dropped).
std::string_view SpokenText(std::span<const uint8_t> packet);

struct SpokenCommand {
  std::string name;       // the word after '#', in lower case
  std::string arguments;  // everything after the first blank; empty without one
};

// "#Who is there" -> {"who", "is there"}; "#WHO" -> {"who", ""}.
SpokenCommand ParseCommand(std::string_view line);

}  // namespace veyrune::protocol
