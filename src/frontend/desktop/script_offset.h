#pragma once

#include <cstdint>
#include <string_view>

namespace veyrune::desktop {

// Where the compiler's offset falls in a script file's own text.
//
// The compile step reads a file line by line and joins the lines with CR LF,
// so its offsets count every line end as two characters, whatever the file
// holds. In a file with LF (or lone CR) line ends the same offset names a
// later character; this walks the file's text and counts its line ends as
// the compiler did. An offset on the second character of a line end lands
// on the file's line end; one before the text is 0, one past it the text's
// length.
int64_t TextIndexOfCompilerOffset(std::string_view text, int64_t offset);

// The line end a file uses, for the lines the operator adds: the first line
// end in the text, CR LF when it has none (the scripts' own convention).
enum class LineEnd { kCrLf, kLf, kCr };
LineEnd LineEndOf(std::string_view text);

}  // namespace veyrune::desktop
