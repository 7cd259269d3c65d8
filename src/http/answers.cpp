/*
 * Builds complete HTTP replies as strings, headers and body together. The version is copied in as
 * given, so the caller must pass one fit for a status line.
 */
#include "http/answers.h"

namespace veyrune::http {

std::string PageReply(std::string_view version, std::string_view html) {
  std::string reply;
  // The fixed text takes 54 bytes, so 64 leaves room for a length of ten digits without a second
  // allocation.
  reply.reserve(version.size() + 64 + html.size());
  reply.append(version);
  reply.append(" 200 OK\r\nContent-Type: text/html\r\nContent-Length: ");
  reply.append(std::to_string(html.size()));
  reply.append("\r\n\r\n");
  reply.append(html);
  return reply;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // A status outside the list still gets a phrase, so neither the status line nor the body lacks
    // one.
    default: return "Error";
  }
}

std::string PlainAnswer(std::string_view version, int status) {
  const std::string_view reason = ReasonPhrase(status);
  std::string body = std::string(reason) + "\n";
  std::string answer;
  answer.append(version);
  answer.append(" " + std::to_string(status) + " ");
  answer.append(reason);
  // The length counts the body's line break: 404 sends "Not Found" and a break, 10 bytes.
  answer.append("\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  if (status == 405) answer.append("Allow: GET\r\n");
  answer.append("Connection: close\r\n\r\n");
  answer.append(body);
  return answer;
}

}  // namespace veyrune::http
