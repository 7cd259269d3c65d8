/*
 * Looks up one parameter in a raw query string, cutting pieces off its front until one matches.
 */
#include "http/query.h"

namespace veyrune::http {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string QueryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    // After the last piece the rest becomes empty, which ends the loop.
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      if (name.empty()) return std::string(piece);
      continue;
    }
    // Only the first "=" splits: "a=b=c" asked for "A" gives "b=c", and "=x" asked for the empty
    // name gives "x".
    if (EqualsIgnoringAsciiCase(piece.substr(0, equals), name)) return std::string(piece.substr(equals + 1));
  }
  return {};
}

}  // namespace veyrune::http
