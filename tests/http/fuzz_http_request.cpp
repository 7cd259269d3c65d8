// Bytes a client sends, in; what the HTTP service does with them, out: a
// plain answer, a page (whose answer and query are then built), or a close.
// The invariants below are what no request may break.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/answers.h"
#include "http/query.h"
#include "http/request.h"

using veyrune::http::RequestVerdict;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool Supported(std::string_view version) { return version == "HTTP/1.0" || version == "HTTP/1.1"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RequestVerdict verdict = veyrune::http::ExamineBytes(bytes);
  switch (verdict.kind) {
    case RequestVerdict::Kind::kClose:
      break;
    case RequestVerdict::Kind::kAnswer: {
      Require(Supported(verdict.version));
      Require(verdict.status >= 400 && verdict.status <= 505);
      const std::string answer = veyrune::http::PlainAnswer(verdict.version, verdict.status);
      Require(answer.compare(0, verdict.version.size() + 1, verdict.version + " ") == 0);
      break;
    }
    case RequestVerdict::Kind::kPage: {
      // Only a GET of a slash and a name, in a version we speak, runs a page.
      Require(Supported(verdict.version));
      Require(!verdict.name.empty());
      Require(bytes.substr(0, 5) == "GET /");
      const std::string reply = veyrune::http::PageReply(verdict.version, verdict.name);
      Require(reply.size() > verdict.name.size() && reply.compare(reply.size() - verdict.name.size(), std::string::npos, verdict.name) == 0);
      const std::string value = veyrune::http::QueryParameter(verdict.query, verdict.name);
      Require(value.size() <= verdict.query.size());
      (void)veyrune::http::QueryParameter(verdict.query, "");
      break;
    }
  }
  return 0;
}
