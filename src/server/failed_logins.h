#pragma once

// The failed-login limit per client address. The minute is fixed from an
// address's first failure: once `limit` checks have failed within it, no
// further check begins for that address until the minute is up; then the
// address starts afresh. Checks under way are not failures: several
// players behind one address log in at once. How many can be under way
// for one address is bounded already by its connections (one login each),
// so an address gets at most `limit` plus that many checks a minute.
//
// The table keeps at most `max_addresses` entries: when it is full, the
// entries whose minute is up go, and failing that the one whose minute
// began first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veyrune {

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FailedLogins(Clock::duration window = std::chrono::minutes(1), size_t max_addresses = 4096);

  // Whether a check may begin for `address` (it records nothing: only the
  // end of a check does, when it failed).
  bool BeginCheck(std::string_view address, uint32_t limit, Clock::time_point now) const;
  // The end of a check begun: `failed` for a wrong password; a check that
  // was not carried out through (its client left) is not a failure. Only
  // failures leave an entry in the table.
  void EndCheck(std::string_view address, bool failed, Clock::time_point now);

  // Addresses in the table (tests).
  size_t Addresses() const;

 private:
  struct Entry {
    Clock::time_point first_failure{};  // the minute's start
    uint32_t failures = 0;
  };
  // The entry of an address whose minute is not up; nullptr for none.
  const Entry* Current(std::string_view address, Clock::time_point now) const;
  void MakeRoom(Clock::time_point now);

  const Clock::duration window_;
  const size_t max_addresses_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;  // under lock_
};

}  // namespace veyrune
