// Loads arbitrary bytes as one of the world state files (the first byte
// picks which), next to small valid versions of the others. A load either
// fails cleanly, leaving the world empty, or succeeds; a world that loaded
// is saved and must load again.
//
// An input costs what it touches: the files live for the whole run and only
// those an input changed are written back before the next one, and the
// world is emptied after each input (its grids pass over empty blocks), so
// that an input ends holding nothing it did not hold before. Inputs that
// declare lists of thousands to a million entries are left out: each would
// cost seconds and teach nothing a short list does not.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ini/ini.h"
#include "server/log.h"
#include "world/world_file_fields.h"
#include "world/world_state.h"

namespace {

using namespace veyrune;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kHomePrefix = "veyrune-fuzz-world-";

// Memory-backed where the machine has it: every save flushes its files.
std::filesystem::path HomeBase() {
  return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
}

const std::filesystem::path& Home() {
  static const std::filesystem::path home = HomeBase() / (std::string(kHomePrefix) + std::to_string(::getpid()));
  return home;
}

// The folders of earlier runs that ended without cleaning up (a crash, a
// timeout): those whose process is gone. Runs going on beside this one keep
// theirs.
void RemoveAbandonedHomes() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(HomeBase(), error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kHomePrefix)) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + kHomePrefix.size(), &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
  }
}

void RemoveHome() {
  std::error_code ignored;
  std::filesystem::remove_all(Home(), ignored);
}

const char* const kValidFiles[] = {
    "[Player 1]\r\nName=Ann\r\nX=1\r\nY=2\r\nEquipped item count=1\r\nEquipped item 0=5\r\n",
    "[NPC 2]\r\nName=Bob\r\nCProp count=1\r\nCProp 0 name=a\r\n",
    "[Item 4]\r\nContainer=1\r\nContained item count=1\r\nContained item 0=5\r\n[Item 5]\r\nContained=4\r\n",
    "[GProp count]\r\nGProp count=1\r\n[GProp 0]\r\nName=g\r\n",
    "[BB post count]\r\nBB post count=1\r\n[BB post 0]\r\nSubject=s\r\nText=t\r\n",
};

void WriteFile(size_t index, std::string_view content) {
  std::ofstream(Home() / kWorldStateFiles[index], std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Which files hold something other than their valid version: the one the
// last input filled, and all five after a save.
std::array<bool, kWorldStateFiles.size()> changed;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RemoveAbandonedHomes();
  RemoveHome();
  std::filesystem::create_directories(Home() / "data");
  changed.fill(true);
  std::atexit(RemoveHome);
  return 0;
}

// Whether the text declares a list long enough to make one input cost a
// load, a save and a reload of millions of keys ("CProp count=1000000"
// with nothing else): such inputs are left out, so the fuzzer's time goes
// into variety. Counts above the loader's own bound stay in, since they
// fail at once and exercise that check.
bool DeclaresALongList(std::string_view text) {
  constexpr int64_t kLongestList = 1024;
  while (!text.empty()) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(line.substr(0, equals));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!key.ends_with("count")) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::optional<int64_t> count = ParseIniInteger(value);
    if (count && *count > kLongestList && *count <= kMaxListCount) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (DeclaresALongList(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1))) return -1;
  size_t chosen = data[0] % kWorldStateFiles.size();
  for (size_t f = 0; f < kWorldStateFiles.size(); ++f) {
    if (f == chosen) {
      WriteFile(f, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } else if (changed[f]) {
      WriteFile(f, kValidFiles[f]);
    }
    changed[f] = f == chosen;
  }

  static World world;
  GlobalLists lists;
  WorldStateOptions options{.log_pause = 0, .password_iterations = 1};
  if (LoadWorldState(world, lists, Home(), options)) {
    size_t players = world.data.PlayerIdMap().Size();
    size_t items = world.data.ItemIdMap().Size();
    changed.fill(true);
    Check(WriteWorldStateFiles(world, lists, Home(), options).saved);
    Check(LoadWorldState(world, lists, Home(), options));
    Check(world.data.PlayerIdMap().Size() == players);
    Check(world.data.ItemIdMap().Size() == items);
  } else {
    Check(world.data.ItemCount() == 1 && world.data.PlayerCount() == 1 && world.data.NpcCount() == 1);
    Check(world.data.ObjectTypeMap().Size() == 0);
  }
  world.Erase();
  TheLog().Clear();
  return 0;
}
