/*
 * Converts a console's text between one string and a list of lines.
 */
#include "server/console.h"

namespace veyrune {

std::vector<std::string> SplitConsoleText(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest after the last LF is a line even when empty: "a\n" gives "a" and "".
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinConsoleLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The break goes before every line but the first, so none trails.
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace veyrune
