#pragma once

// The limits that protect the game port from clients that misbehave, read
// from the "Limits" section of config.ini at each start. Every key is
// optional; a missing, unreadable or out-of-range value keeps its default
// (and the start warns about one that is there but no value of its key).
//
//   [Limits]
//   Connections Per Address=10     open connections from one address
//   Connections=5000               open connections in all
//   Login Time Limit=30            seconds to send a whole login packet
//   Packets Per Second=100         a connection's sustained packet budget
//   Packet Burst=300               packets a connection may send at once
//   Over Budget Time Limit=5       seconds over budget before a disconnect
//   Failed Logins Per Minute=5     wrong passwords from one address
//   Password Iterations=100000     hashing cost of a newly stored password
//   Hashing Threads=2              password checks at once
//   Hashing Queue=256              password checks queued for a hashing thread
//   Characters Per Address Per Hour=5   characters created from one address

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "server/config_section.h"

namespace veyrune {

inline constexpr std::string_view kLimitsSection = "Limits";

struct GameLimits {
  size_t connections_per_address = 10;
  size_t connections = 5000;
  std::chrono::seconds login_time_limit{30};
  uint32_t packets_per_second = 100;
  uint32_t packet_burst = 300;
  std::chrono::seconds over_budget_time_limit{5};
  uint32_t failed_logins_per_minute = 5;
  uint32_t password_iterations = 100000;
  size_t hashing_threads = 2;
  size_t hashing_queue = 256;
  uint32_t characters_per_address_per_hour = 5;

  bool operator==(const GameLimits&) const = default;
};

// The "Limits" section of `config_file`; all defaults when the file is
// missing or unreadable.
GameLimits ReadGameLimits(const std::filesystem::path& config_file);
// The reader of that section: its keys, their ranges and their defaults.
GameLimits ReadLimits(ConfigSection& section);

// The limits in force: set at each start (and by tests and the fuzz
// world), read by the game port and the login on any thread.
GameLimits CurrentGameLimits();
void SetGameLimits(const GameLimits& limits);

}  // namespace veyrune
