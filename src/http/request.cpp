#include "http/request.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace veyrune::http {

namespace {

RequestVerdict Answer(int status, std::string version = "HTTP/1.1") {
  RequestVerdict verdict;
  verdict.kind = RequestVerdict::Kind::kAnswer;
  verdict.status = status;
  verdict.version = std::move(version);
  return verdict;
}

}  // namespace

void LimitParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHead));
  parser.body_limit(kMaxRequestBody);
}

RequestVerdict Examine(const RequestParser::value_type& request) {
  const unsigned version = request.version();
  if (version != 10 && version != 11) return Answer(505);
  std::string version_text = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (request.method() != bhttp::verb::get) return Answer(405, std::move(version_text));

  const std::string_view target(request.target().data(), request.target().size());
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // Only a slash and a name is a page; "/" and every other form of target
  // (an absolute URL, "*") name none. No file is ever served.
  if (path.size() < 2 || path.front() != '/') return Answer(404, std::move(version_text));

  RequestVerdict verdict;
  verdict.kind = RequestVerdict::Kind::kPage;
  verdict.version = std::move(version_text);
  verdict.name = std::string(path.substr(1));
  if (question != std::string_view::npos) verdict.query = std::string(target.substr(question + 1));
  return verdict;
}

// A request line that names a version in the proper form, "HTTP/" digit "."
// digit, as its last word.
bool NamesAWellFormedVersion(std::string_view unread) {
  const std::string_view line = unread.substr(0, unread.find("\r\n"));
  const size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view version = line.substr(space + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

RequestVerdict ExamineReadError(const boost::beast::error_code& error, const RequestParser& parser,
                                std::string_view unread) {
  if (error == boost::beast::error::timeout) return Answer(408);
  if (error == bhttp::error::header_limit) {
    // Until its request line is read, the request has no target.
    return Answer(parser.get().target().empty() ? 414 : 431);
  }
  // A version we do not speak (HTTP/2.0, HTTP/1.2) rather than a malformed one.
  if (error == bhttp::error::bad_version && NamesAWellFormedVersion(unread)) return Answer(505);
  if (error == bhttp::error::buffer_overflow) return Answer(431);
  if (error == bhttp::error::body_limit) return Answer(413);
  // The client closed or reset the connection, or the service is stopping.
  const bool parse_error = &error.category() == &bhttp::make_error_code(bhttp::error::bad_target).category();
  if (!parse_error || error == bhttp::error::end_of_stream || error == bhttp::error::partial_message) {
    RequestVerdict verdict;
    verdict.kind = RequestVerdict::Kind::kClose;
    return verdict;
  }
  return Answer(400);
}

RequestVerdict ExamineBytes(std::string_view bytes) {
  RequestParser parser;
  LimitParser(parser);
  parser.eager(true);
  std::string_view rest = bytes;
  boost::beast::error_code error;
  while (!parser.is_done()) {
    const size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
    if (error == bhttp::error::need_more) {
      // The parser wants more than the client sent: a real client now
      // waits, and its connection ends at the request time limit.
      return ExamineReadError(boost::beast::error::timeout, parser, rest);
    }
    if (error) return ExamineReadError(error, parser, rest);
    rest.remove_prefix(used);
    if (used == 0 && !parser.is_done()) return ExamineReadError(boost::beast::error::timeout, parser, rest);
  }
  return Examine(parser.get());
}

}  // namespace veyrune::http
