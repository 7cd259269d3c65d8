#include "server/failed_logins.h"

#include <algorithm>
#include <utility>

namespace veyrune {

FailedLogins::FailedLogins(Clock::duration window, size_t max_addresses)
    : window_(window), max_addresses_(std::max<size_t>(1, max_addresses)) {}

const FailedLogins::Entry* FailedLogins::Current(std::string_view address, Clock::time_point now) const {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end() || now - it->second.first_failure >= window_) return nullptr;
  return &it->second;
}

void FailedLogins::MakeRoom(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.first_failure >= window_; });
  if (entries_.size() < max_addresses_) return;
  // Every address is locked or on its way to it: the oldest minute goes
  // first, as it would be up soonest.
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.first_failure < b.second.first_failure;
  });
  entries_.erase(oldest);
}

bool FailedLogins::BeginCheck(std::string_view address, uint32_t limit, Clock::time_point now) const {
  std::lock_guard guard(lock_);
  const Entry* entry = Current(address, now);
  return entry == nullptr || entry->failures < limit;
}

void FailedLogins::EndCheck(std::string_view address, bool failed, Clock::time_point now) {
  if (!failed) return;
  std::lock_guard guard(lock_);
  std::string key(address);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= max_addresses_) MakeRoom(now);
    it = entries_.emplace(std::move(key), Entry{now, 0}).first;
  } else if (now - it->second.first_failure >= window_) {
    it->second = Entry{now, 0};  // the first failure of a new minute
  }
  ++it->second.failures;
}

size_t FailedLogins::Addresses() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace veyrune
