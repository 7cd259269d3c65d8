#include "server/limits.h"

#include <mutex>
#include <string_view>

#include "ini/ini.h"

namespace veyrune {

namespace {

std::mutex current_lock;
GameLimits current;  // under current_lock

}  // namespace

GameLimits ReadGameLimits(const std::filesystem::path& config_file) {
  IniDocument config = LoadConfigFile(config_file);
  ConfigSection section(config, kLimitsSection);
  return ReadLimits(section);
}

GameLimits ReadLimits(ConfigSection& section) {
  GameLimits limits;
  // A value outside [low, high] (or no number at all) keeps the default;
  // each line here is also a key the section knows.
  auto read = [&](std::string_view key, auto& field, int64_t low, int64_t high) {
    section.Integer(key, field, low, high);
  };
  auto read_seconds = [&](std::string_view key, std::chrono::seconds& field, int64_t low, int64_t high) {
    section.Seconds(key, field, low, high);
  };
  read("Connections Per Address", limits.connections_per_address, 1, 1000000);
  read("Connections", limits.connections, 1, 1000000);
  read_seconds("Login Time Limit", limits.login_time_limit, 1, 86400);
  read("Packets Per Second", limits.packets_per_second, 1, 1000000);
  read("Packet Burst", limits.packet_burst, 1, 1000000);
  read_seconds("Over Budget Time Limit", limits.over_budget_time_limit, 1, 3600);
  read("Failed Logins Per Minute", limits.failed_logins_per_minute, 1, 1000000);
  read("Password Iterations", limits.password_iterations, 1, 10000000);
  read("Hashing Threads", limits.hashing_threads, 1, 64);
  read("Hashing Queue", limits.hashing_queue, 1, 1000000);
  read("Characters Per Address Per Hour", limits.characters_per_address_per_hour, 1, 1000000);
  return limits;
}

GameLimits CurrentGameLimits() {
  std::lock_guard guard(current_lock);
  return current;
}

void SetGameLimits(const GameLimits& limits) {
  std::lock_guard guard(current_lock);
  current = limits;
}

}  // namespace veyrune
