#include "server/failed_logins.h"

#include <algorithm>

namespace veyrune {

FailedLogins::FailedLogins(Clock::duration window, size_t max_addresses)
    : window_(window), max_addresses_(std::max<size_t>(1, max_addresses)) {}

FailedLogins::Entry& FailedLogins::EntryOf(std::string_view address, Clock::time_point now) {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end()) {
    if (entries_.size() >= max_addresses_) MakeRoom(now);
    it = entries_.emplace(std::string(address), Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.failures != 0 && now - entry.first_failure >= window_) {
    entry.failures = 0;  // the minute is up
  }
  return entry;
}

void FailedLogins::MakeRoom(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    return entry.checking == 0 && (entry.failures == 0 || now - entry.first_failure >= window_);
  });
  if (entries_.size() < max_addresses_) return;
  // Every address is locked or checking: the oldest minute goes first, as
  // it would be up soonest.
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.first_failure < b.second.first_failure;
  });
  entries_.erase(oldest);
}

bool FailedLogins::BeginCheck(std::string_view address, uint32_t limit, Clock::time_point now) {
  std::lock_guard guard(lock_);
  Entry& entry = EntryOf(address, now);
  if (entry.failures >= limit) return false;
  ++entry.checking;
  return true;
}

void FailedLogins::EndCheck(std::string_view address, bool failed, Clock::time_point now) {
  std::lock_guard guard(lock_);
  Entry& entry = EntryOf(address, now);
  if (entry.checking != 0) --entry.checking;
  if (failed) {
    if (entry.failures == 0) entry.first_failure = now;
    ++entry.failures;
  }
  if (entry.failures == 0 && entry.checking == 0) entries_.erase(std::string(address));
}

size_t FailedLogins::Addresses() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace veyrune
