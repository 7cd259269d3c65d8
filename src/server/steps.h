#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/map_paths.h"

namespace veyrune {

// HTTP settings read from config.ini at each start.
struct HttpSettings {
  bool use = false;         // "Use" is exactly 1
  std::string port = "80";  // "Port"
  bool log = false;         // "Log" is non-zero
  // Limits of our own, each at least 1:
  std::chrono::seconds request_time_limit{10};  // "Request Time Limit": to send a whole request
  std::chrono::seconds page_time_limit{30};     // "Page Time Limit": for a page's run
  size_t pages_in_progress = 64;                // "Pages In Progress": at once; 503 beyond
};

// The "Saves" settings read from config.ini at each start.
struct SaveSettings {
  // Minutes between automatic saves while the server is active (a decimal
  // number, so "0.5" is half a minute); 0: none.
  double autosave_minutes = 30;
  // Earlier saves kept in data/backups/; 0: none.
  unsigned backups_kept = 10;
};

// How a save went: saved, or the system's reason it was not ("Permission
// denied"), empty when there is none to give.
struct SaveResult {
  bool saved = true;
  std::string reason;
  explicit operator bool() const { return saved; }
  static SaveResult Failed(std::string reason) { return {false, std::move(reason)}; }
};

// What a failed console step appends to its line: "failed: <reason>." with
// the reason ("Permission denied"), plain "failed." when there is none.
inline std::string FailedText(std::string_view reason) {
  return reason.empty() ? std::string("failed.") : "failed: " + std::string(reason) + ".";
}

// A start step that cannot go on, in words an operator can act on: what
// failed and why, without the closing full stop ("Cannot open the game
// port 12346: Address already in use"). The start logs it as a line of its
// own before its "...failed.".
class StartStepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One kept backup of the world state, as the backups command lists it.
struct BackupEntry {
  std::string name;  // its save's local time, "yyyy-mm-dd hh-mm-ss"
  size_t files = 0;
  uint64_t bytes = 0;
};

struct OnlinePlayer {
  uint32_t index = 0;
  uint32_t id = 0;
  std::string name;
};

// One loading step of the start sequence: it logs its own lines and says
// whether the start may go on.
struct LoadStep {
  std::string name;
  std::function<bool(const MapPaths&)> run;
};

// The steps of the start, save and shutdown sequences that the subsystems
// above the server provide. A step that no subsystem provides is not part of
// the sequence: an empty function is skipped, never treated as a success.
struct SequenceSteps {
  // Start: creates the world's shared structures (tables, maps, grids).
  std::function<void()> create_world;
  // Start: map files, world state, type definitions, scripts, NPC scripts.
  std::vector<LoadStep> load_steps;
  // Start: opens the game port and returns the port it listens on; throws
  // (a StartStepError saying why) when it cannot.
  std::function<uint16_t()> open_game_port;
  // Start: starts the HTTP service and returns the port it listens on;
  // throws (a StartStepError saying why) when it cannot.
  std::function<uint16_t(const HttpSettings&)> start_http;
  // Start: seeds the scripts' random number generator.
  std::function<void()> seed_random;
  // Starts a Miscellaneous script ("onstart", "onshutdown") without waiting.
  // For "onshutdown" the script host sets ShutdownScriptFinished when the
  // run ends or when no such script exists.
  std::function<void(std::string_view name)> start_misc_script;
  // Suspends (false) and resumes (true) the acceptance of game connections.
  std::function<void(bool accept)> set_accepting;

  // Save: holds the world's locks and writes every data file, logging one
  // "Saving ..." line per file followed by "done.". On a failure it returns
  // the reason with the failing file's line still open, after releasing its
  // locks; the files on disk are then the previous save's, all of them.
  std::function<SaveResult(const SaveSettings&)> write_world_state;
  // The backups kept of earlier saves, oldest first.
  std::function<std::vector<BackupEntry>()> list_backups;

  // Reload (while active): compiles every script into new catalogues,
  // logging as the start's compile step does; true when they replaced the
  // old ones, false (nothing changed) when one failed.
  std::function<bool()> reload_scripts;

  // Shutdown: stops the HTTP service; throws on failure.
  std::function<void()> stop_http;
  // Shutdown: closes the game port.
  std::function<void()> close_game_port;
  // Shutdown (and a failed start): empties every world structure and stops
  // the script runs still registered.
  std::function<void()> erase_world;

  // Kick and List: the online players in table order; the kick of one player;
  // whether a player is still online.
  std::function<std::vector<OnlinePlayer>()> online_players;
  std::function<void(uint32_t index)> kick_player;
  std::function<bool(uint32_t index)> player_online;
};

}  // namespace veyrune
