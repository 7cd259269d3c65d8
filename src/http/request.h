#pragma once

// What a request asks for, decided before any script runs: a page of that
// name, a plain answer with a status of its own, or nothing (the client went
// away). Beast reads the request; the limits below bound what it buffers.

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace veyrune::http {

namespace bhttp = boost::beast::http;
using RequestParser = bhttp::request_parser<bhttp::string_body>;

// The request line and headers together, and a body (which no page reads).
inline constexpr size_t kMaxRequestHead = 8 * 1024;
inline constexpr size_t kMaxRequestBody = 8 * 1024;

struct RequestVerdict {
  enum class Kind { kPage, kAnswer, kClose };
  Kind kind = Kind::kClose;
  int status = 0;        // for kAnswer
  std::string version;   // "HTTP/1.0" or "HTTP/1.1": what the answer starts with
  std::string name;      // for kPage: the path without its first character
  std::string query;     // for kPage: what follows the first "?"
};

// A parser with the service's limits.
void LimitParser(RequestParser& parser);

// A whole request: only HTTP/1.0 and HTTP/1.1 (505 for another version),
// only GET (405), and only a path of a slash and a name (404 otherwise).
RequestVerdict Examine(const RequestParser::value_type& request);

// A read that failed: the answer it deserves, or kClose when the client is
// gone or sent too little to answer. `parser` tells an overlong request
// line from overlong headers; `unread` is what it left in the buffer (it
// tells a version we do not speak from a malformed one).
RequestVerdict ExamineReadError(const boost::beast::error_code& error, const RequestParser& parser,
                                std::string_view unread);

// The whole decision for a request given as bytes: what the service does
// with a client that sends exactly these bytes and then waits.
RequestVerdict ExamineBytes(std::string_view bytes);

}  // namespace veyrune::http
