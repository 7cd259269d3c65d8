#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ini/ini.h"
#include "server/program_directory.h"
#include "world/file_failure.h"
#include "world/ids.h"
#include "world/password.h"
#include "world/world_file_fields.h"
#include "world/world_state_parallel.h"
#include "world/save_set.h"
#include "world/world_state.h"
#include "world/world_state_keys.h"

namespace veyrune {

namespace {

// An object ID beyond 28 bits: the load ends with its own two lines.
struct IdCapacityError {};

// Passwords found in plain text, turned into their stored form once the
// players are read. Hashing is deliberately slow, so an old world with many
// such passwords spreads the work over the machine's cores.
class PlainPasswords {
 public:
  // Called by the threads reading the players' sections.
  void Add(tplayer* player, std::string password) {
    std::lock_guard guard(lock_);
    pending_.push_back({player, std::move(password)});
  }

  void StoreAll(uint32_t iterations) {
    // Spread once the hashing adds up to about one password at the full
    // cost (tens of milliseconds); below that a helper costs more to start
    // than the work it takes.
    const bool spread = uint64_t{iterations} * pending_.size() >= kPasswordIterations;
    ForEachChunk(
        pending_.size(),
        [&](size_t i) { pending_[i].player->SetPassword(MakeStoredPassword(pending_[i].password, iterations)); },
        spread);
    pending_.clear();
  }

 private:
  struct Pending {
    tplayer* player;  // held by its table entry for the whole load
    std::string password;
  };
  std::mutex lock_;
  std::vector<Pending> pending_;
};

// Where a loaded object stands, for its grid entry.
struct GridPlace {
  uint16_t x = 0;
  uint16_t y = 0;
  bool in_world = false;
};

// "X" to "Criminal", which players and NPCs share.
template <class Record>
GridPlace ReadCharacterPlace(Record& r, const IniSection& s) {
  uint16_t x = ReadField<uint16_t>(s, "X");
  uint16_t y = ReadField<uint16_t>(s, "Y");
  r.SetX(x);
  r.SetY(y);
  r.SetZ(ReadField<int8_t>(s, "Z"));
  uint8_t facing = ReadField<uint8_t>(s, "Facing");
  r.SetFacing(facing > 7 ? 0 : facing);
  r.SetGraphic(ReadField<uint16_t>(s, "Graphic"));
  r.SetCriminal(ReadField<uint8_t>(s, "Criminal"));
  return {x, y, true};
}

// "Privileged" to the custom properties, which players and NPCs share.
template <class Record>
void ReadCharacterRest(Record& r, const IniSection& s) {
  r.SetPrivileged(ReadField<uint8_t>(s, "Privileged"));
  r.SetHidden(ReadField<uint8_t>(s, "Hidden"));
  r.SetWar(ReadField<uint8_t>(s, "War"));
#define VEYRUNE_READ_STAT(key, Name) r.Set##Name(ReadField<uint8_t>(s, key));
  VEYRUNE_WORLD_STAT_KEYS(VEYRUNE_READ_STAT)
#undef VEYRUNE_READ_STAT
  r.SetExperience(ReadField<uint32_t>(s, "Experience"));
  r.SetEquippedItems(ReadNumberList(s, "Equipped item count", "Equipped item "));
  r.SetCProps(ReadCProps(s));
}

GridPlace ReadPlayer(tplayer& p, const IniSection& s, PlainPasswords& plain) {
  p.SetName(s.ReadString("Name"));
  std::string password = s.ReadString("Password");
  if (!password.empty() && !IsStoredPassword(password)) plain.Add(&p, password);
  p.SetPassword(std::move(password));
#define VEYRUNE_READ_PROFILE(key, Name) p.Set##Name(s.ReadString(key));
  VEYRUNE_WORLD_PROFILE_KEYS(VEYRUNE_READ_PROFILE)
#undef VEYRUNE_READ_PROFILE
  GridPlace place = ReadCharacterPlace(p, s);
  p.SetSex(ReadField<uint8_t>(s, "Sex"));
  p.SetDead(ReadField<uint8_t>(s, "Dead"));
  ReadCharacterRest(p, s);
  return place;
}

GridPlace ReadNpc(tnpc& n, const IniSection& s) {
  n.SetName(s.ReadString("Name"));
  n.SetScriptName(s.ReadString("Script name"));
  n.SetNpcType(ReadField<uint32_t>(s, "NPC type"));
  n.SetSex(ReadField<uint8_t>(s, "Sex"));
  GridPlace place = ReadCharacterPlace(n, s);
  ReadCharacterRest(n, s);
  return place;
}

GridPlace ReadItem(titem& item, const IniSection& s) {
  item.SetScriptName(s.ReadString("Script name"));
  item.SetItemType(ReadField<uint32_t>(s, "Item type"));
  uint16_t x = ReadField<uint16_t>(s, "X");
  uint16_t y = ReadField<uint16_t>(s, "Y");
  item.SetX(x);
  item.SetY(y);
  item.SetZ(ReadField<int8_t>(s, "Z"));
#define VEYRUNE_READ_ITEM_KEY(key, Name, fallback) \
  item.Set##Name(ReadField<decltype(item.Name())>(s, key, fallback));
  VEYRUNE_WORLD_ITEM_KEYS(VEYRUNE_READ_ITEM_KEY)
#undef VEYRUNE_READ_ITEM_KEY
  uint32_t contained = ReadField<uint32_t>(s, "Contained");
  uint32_t equipped = ReadField<uint32_t>(s, "Equipped");
  item.SetContained(contained);
  item.SetEquipped(equipped);
  item.SetContainer(ReadField<uint8_t>(s, "Container"));
  item.SetContainedItems(ReadNumberList(s, "Contained item count", "Contained item "));
  item.SetCProps(ReadCProps(s));
  return {x, y, contained == 0 && equipped == 0};
}

inline constexpr size_t kNoSection = static_cast<size_t>(-1);

// The entry a section of the file leads to: the section named by the file's
// kind and the number in the k-th section's name. A negative number written
// as such ("Player -1") is found under its own spelling, so that it ends the
// load as the invalid ID it is instead of vanishing.
std::optional<size_t> TargetSection(const IniDocument& document, std::string_view section_name,
                                    std::string& name, size_t prefix_length, uint32_t id) {
  name.resize(prefix_length);
  name += std::to_string(id);
  auto found = document.FindSection(name);
  size_t blank = section_name.find(' ');
  if (!found && blank != std::string_view::npos && section_name.substr(blank + 1).starts_with('-')) {
    name.resize(prefix_length);
    name += std::to_string(static_cast<int32_t>(id));
    found = document.FindSection(name);
  }
  return found;
}

// Builds one table from the sections of one file: entry k + 1 from the k-th
// section, or empty when its name leads nowhere, to ID 0, or to an ID that
// an earlier section (of any kind) already gave an object.
//
// The entries and IDs are settled first, in file order, so that which of two
// sections naming one ID wins never depends on timing; the sections are then
// read into their records on every core; the grid entries go in last, in
// index order, as a reading in one pass would have put them.
template <class Record, class Reader>
void LoadObjects(World& world, SpatialGrid& grid, const IniDocument& document, std::string_view prefix,
                 Reader read) {
  size_t sections = document.SectionCount();
  if (sections >= kMaxObjectId) {
    throw WorldFileError(std::to_string(sections) + " sections are more than there can be objects");
  }
  if constexpr (std::is_same_v<Record, tplayer>) {
    world.data.RebuildPlayerTable(sections);
  } else if constexpr (std::is_same_v<Record, tnpc>) {
    world.data.RebuildNpcTable(sections);
  } else {
    world.data.RebuildItemTable(sections);
  }
  // What each section's name leads to, worked out on every core: the
  // number in the name and the section it names (or none).
  struct Lead {
    uint32_t id = 0;
    size_t target = kNoSection;
    bool malformed = false;
  };
  constexpr size_t kChunk = 16384;
  std::vector<Lead> leads(sections);
  ForEachChunk((sections + kChunk - 1) / kChunk, [&](size_t chunk) {
    std::string name(prefix);
    name += ' ';
    size_t prefix_length = name.size();
    size_t end = std::min(sections, (chunk + 1) * kChunk);
    for (size_t k = chunk * kChunk; k < end; ++k) {
      std::string_view section_name = document.SectionName(k);
      try {
        leads[k].id = SectionNumber(section_name);
      } catch (const WorldFileError&) {
        leads[k].malformed = true;
        continue;
      }
      leads[k].target = TargetSection(document, section_name, name, prefix_length, leads[k].id).value_or(kNoSection);
    }
  });

  // The entries and IDs in file order: the first problem in the file decides
  // how the load fails, and the first section naming an ID gets it.
  struct Job {
    uint32_t index;
    size_t section;
    Record* record;  // held by its table entry
  };
  std::vector<Job> jobs;
  jobs.reserve(sections);
  for (size_t k = 0; k < sections; ++k) {
    const Lead& lead = leads[k];
    if (lead.malformed) SectionNumber(document.SectionName(k));  // throws the name's own error
    if (lead.target == kNoSection) continue;
    if ((lead.id & kMaxObjectId) != lead.id) throw IdCapacityError{};
    auto index = static_cast<uint32_t>(k + 1);
    Restored<Record> restored = world.data.Restore<Record>(index, lead.id);
    if (restored.status == RestoreStatus::kInvalidId) throw IdCapacityError{};
    if (restored.status != RestoreStatus::kRestored) continue;
    jobs.push_back({index, lead.target, restored.record.get()});
  }

  std::vector<GridPlace> places(jobs.size());
  ForEachChunk((jobs.size() + kChunk - 1) / kChunk, [&](size_t chunk) {
    size_t end = std::min(jobs.size(), (chunk + 1) * kChunk);
    for (size_t j = chunk * kChunk; j < end; ++j) places[j] = read(*jobs[j].record, document.Section(jobs[j].section));
  });
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (places[j].in_world) grid.GridAdd(jobs[j].index, places[j].x, places[j].y);
  }
}

// The item index an item ID stands for, 0 when no item has it.
uint32_t ItemIndexOf(const tdatah& data, uint32_t id) { return id == 0 ? 0 : data.ItemIdMap().Find(id).value_or(0); }

// A container that holds itself, directly or further down, would send every
// walk of its contents round for ever. Both ways of linking are checked: the
// chain of "Contained" upward, and the "Contained item" lists downward.
void CheckContainment(const tdatah& data) {
  size_t count = data.ItemCount();
  enum : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<uint8_t> state(count, kUnseen);
  std::vector<uint32_t> path;
  for (uint32_t start = 1; start < count; ++start) {
    path.clear();
    uint32_t at = start;
    while (at != 0 && state[at] == kUnseen) {
      state[at] = kOnPath;
      path.push_back(at);
      at = ItemIndexOf(data, data.ItemAt(at)->Contained());
    }
    if (at != 0 && state[at] == kOnPath) {
      throw WorldFileError("the item of ID " + std::to_string(data.ItemAt(at)->ID()) + " is inside itself");
    }
    for (uint32_t done : path) state[done] = kDone;
  }

  std::fill(state.begin(), state.end(), kUnseen);
  struct Frame {
    uint32_t index;
    std::vector<uint32_t> contents;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  for (uint32_t start = 1; start < count; ++start) {
    if (state[start] != kUnseen) continue;
    state[start] = kOnPath;
    stack.push_back({start, data.ItemAt(start)->ContainedItems()});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.contents.size()) {
        state[top.index] = kDone;
        stack.pop_back();
        continue;
      }
      uint32_t child = ItemIndexOf(data, top.contents[top.next++]);
      if (child == 0 || state[child] == kDone) continue;
      if (state[child] == kOnPath) {
        throw WorldFileError("the item of ID " + std::to_string(data.ItemAt(child)->ID()) + " contains itself");
      }
      state[child] = kOnPath;
      stack.push_back({child, data.ItemAt(child)->ContainedItems()});
    }
  }
}

template <class Entry, class Reader>
std::vector<Entry> ReadGlobalList(const IniDocument& document, std::string_view count_name, std::string_view prefix,
                                  Reader read) {
  auto count_section = document.OpenSection(count_name);
  uint32_t count = count_section ? ReadListCount(*count_section, count_name) : 0;
  std::vector<Entry> list(count);
  std::string name(prefix);
  size_t prefix_length = name.size();
  for (uint32_t i = 0; i < count; ++i) {
    name.resize(prefix_length);
    name += std::to_string(i);
    if (auto section = document.OpenSection(name)) list[i] = read(*section);
  }
  return list;
}

tcprop ReadGProp(const IniSection& s) {
  return {s.ReadString("Name"), s.ReadString("String value"), ReadField<int32_t>(s, "Integer value"),
          ReadField<uint32_t>(s, "Cardinal value")};
}

tbbpost ReadBBPost(const IniSection& s) { return {s.ReadString("Subject"), s.ReadString("Text")}; }

enum class FileResult { kDone, kFailed, kCapacity };

// One file: its console line, its loading and its result.
template <class Load>
FileResult LoadFile(const std::filesystem::path& home, std::string_view file, const WorldStateOptions& options,
                    Load load) {
  LogLine(options.log_pause, "Loading " + ProgramDirectoryText(home) + std::string(file) + "...");
  try {
    load(IniDocument::Load(home / file));
  } catch (const IdCapacityError&) {
    LogLine(options.log_pause, "Maximum ID capacity reached!");
    LogLine(options.log_pause, "...failed.");
    return FileResult::kCapacity;
  } catch (const std::exception& error) {
    // A malformed section name, a count that cannot be held, a loop of
    // containers, a file that cannot be read, or no memory left for it.
    LogAppend(options.log_pause, FailedText(FileFailureReason(error)));
    return FileResult::kFailed;
  }
  LogAppend(options.log_pause, "done.");
  return FileResult::kDone;
}

// A save that a crash cut short is finished (its new set was whole) or
// undone (it was not) before anything is read, so that the load never mixes
// the files of two saves.
bool RecoverInterruptedSave(const std::filesystem::path& home, const WorldStateOptions& options) {
  const std::filesystem::path folder = home / kWorldStateFolder;
  const std::string where = ProgramDirectoryText(home) + std::string(kWorldStateFolder) + "/";
  try {
    switch (RecoverSaveSet(folder, kWorldStateFileNames)) {
      case SaveSetRecovery::kNothing:
        break;
      case SaveSetRecovery::kFinished:
        LogLine(options.log_pause, "A save interrupted after all its files were written was finished in " + where +
                                       ": the world of that save is loaded.");
        break;
      case SaveSetRecovery::kUndone:
        LogLine(options.log_pause, "A save interrupted before all its files were written was undone in " + where +
                                       ": the world of the save before it is loaded.");
        break;
    }
  } catch (const SaveSetError& error) {
    LogLine(options.log_pause, "Putting right the save interrupted in " + where + "...");
    LogAppend(options.log_pause, FailedText(error.reason()));
    return false;
  }
  return true;
}

}  // namespace

bool LoadWorldState(World& world, GlobalLists& lists, const std::filesystem::path& home,
                    const WorldStateOptions& options) {
  world.Create();
  if (!RecoverInterruptedSave(home, options)) {
    lists.Clear();
    return false;
  }
  // Each missing file reads as empty; when all are, the operator learns
  // that this start makes a new world rather than finding none of his.
  bool any_file = false;
  for (std::string_view file : kWorldStateFiles) {
    std::error_code error;
    any_file = any_file || std::filesystem::exists(home / file, error) || error;
  }
  if (!any_file) {
    LogLine(options.log_pause, "No world files in " + ProgramDirectoryText(home) + std::string(kWorldStateFolder) +
                                   "/: a new world begins.");
  }
  std::vector<tcprop> gprops;
  std::vector<tbbpost> bbposts;
  std::vector<std::function<void(const IniDocument&)>> steps = {
      [&](const IniDocument& document) {
        PlainPasswords plain;
        LoadObjects<tplayer>(world, world.grids.players, document, "Player",
                             [&](tplayer& p, const IniSection& s) { return ReadPlayer(p, s, plain); });
        plain.StoreAll(options.password_iterations);
      },
      [&](const IniDocument& document) {
        LoadObjects<tnpc>(world, world.grids.npcs, document, "NPC", ReadNpc);
      },
      [&](const IniDocument& document) {
        LoadObjects<titem>(world, world.grids.items, document, "Item", ReadItem);
        CheckContainment(world.data);
      },
      [&](const IniDocument& document) {
        gprops = ReadGlobalList<tcprop>(document, "GProp count", "GProp ", ReadGProp);
      },
      [&](const IniDocument& document) {
        bbposts = ReadGlobalList<tbbpost>(document, "BB post count", "BB post ", ReadBBPost);
      },
  };
  for (size_t f = 0; f < steps.size(); ++f) {
    if (LoadFile(home, kWorldStateFiles[f], options, steps[f]) != FileResult::kDone) {
      world.Create();
      lists.Clear();
      return false;
    }
  }
  lists.gprops.Replace(std::move(gprops));
  lists.bbposts.Replace(std::move(bbposts));
  return true;
}

LoadStep WorldStateLoadStep(std::filesystem::path home) {
  return {"world state", [home = std::move(home)](const MapPaths&) {
            return LoadWorldState(TheWorld(), TheGlobalLists(), home);
          }};
}

}  // namespace veyrune
