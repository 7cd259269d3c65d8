#include "server/repeated_lines.h"

#include <utility>

#include "server/log.h"


namespace veyrune {

namespace {
// The shared entry of the keys that did not fit.
constexpr std::string_view kOverflowKey = "\x01overflow";
}  // namespace

RepeatedLines::RepeatedLines(Clock::duration window, size_t max_keys) : window_(window), max_keys_(max_keys) {}

uint64_t RepeatedLines::Admit(std::string_view key, Clock::time_point now) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    if (entries_.size() >= max_keys_) ForgetExpired(now);
    std::string name(entries_.size() >= max_keys_ ? kOverflowKey : key);
    it = entries_.find(name);
    if (it == entries_.end()) {
      entries_.emplace(std::move(name), Entry{now, 0});
      return 1;
    }
  }
  Entry& entry = it->second;
  if (now - entry.logged < window_) {
    ++entry.unlogged;
    return 0;
  }
  const uint64_t count = entry.unlogged + 1;
  entry = Entry{now, 0};
  return count;
}

void RepeatedLines::ForgetExpired(Clock::time_point now) {
  // A key whose window is over starts afresh when it comes again; what it
  // counted in that window is of no more use to anyone.
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.logged >= window_; });
}

void RepeatedLines::Log(std::string_view key, std::string text, uint32_t pause_ms, Clock::time_point now) {
  if (const uint64_t count = Admit(key, now)) LogLine(pause_ms, WithCount(std::move(text), count));
}

std::string RepeatedLines::WithCount(std::string text, uint64_t count) {
  if (count <= 1) return text;
  return text + " (" + std::to_string(count) + " times in the last minute)";
}

}  // namespace veyrune
