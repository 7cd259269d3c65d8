#include "server/client_cause.h"

#include <utility>

#include "server/log.h"

namespace veyrune {

namespace {
thread_local const ClientCause* current = nullptr;
}  // namespace

void ClientCause::Log(std::string_view kind, std::string text, uint32_t pause_ms) const {
  if (!lines) {
    LogLine(pause_ms, std::move(text));
    return;
  }
  std::string key = address;
  key += '\n';
  key += kind;
  lines->Log(key, std::move(text), pause_ms);
}

const ClientCause* ClientCause::Current() { return current; }

ClientCause::Scope::Scope(const ClientCause* cause) : outer_(current) { current = cause; }

ClientCause::Scope::~Scope() { current = outer_; }

}  // namespace veyrune
