#pragma once

// The bytes the service sends: a script's page exactly as the shard's pages
// have always been framed, and the plain answers of our own for every
// request that runs no script.

#include <string>
#include <string_view>

namespace veyrune::http {

// "<version> 200 OK", "Content-Type: text/html", "Content-Length: <bytes>",
// an empty line, the page; nothing else.
std::string PageReply(std::string_view version, std::string_view html);

// A short plain-text answer with the given status that closes the
// connection; 405 names GET as the one method allowed.
std::string PlainAnswer(std::string_view version, int status);

// The reason phrase of the statuses the service answers with.
std::string_view ReasonPhrase(int status);

}  // namespace veyrune::http
