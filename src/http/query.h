#pragma once

#include <string>
#include <string_view>

namespace veyrune::http {

// The value of the query's parameter `name`: the query is cut at every "&"
// (empty pieces skipped); a piece's name is the text before its first "=",
// compared ignoring the case of ASCII letters; the first match gives the
// text after that "=". A piece without "=" has the empty name and is
// returned whole for an empty `name`. Nothing is decoded: "%41" and "+"
// come back as written. No match: the empty string.
std::string QueryParameter(std::string_view query, std::string_view name);

}  // namespace veyrune::http
