#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "ini/ini.h"
#include "ini/text_block.h"
#include "server/program_directory.h"
#include "world/file_failure.h"
#include "world/password.h"
#include "world/save_set.h"
#include "world/world_state.h"
#include "world/world_state_keys.h"
#include "world/world_state_parallel.h"

namespace veyrune {

namespace {

using Clock = std::chrono::steady_clock;


// The files hold every number as a signed 32-bit value: unsigned fields of
// 2147483648 and more come out negative and read back to the same bits.
void WriteNumber(IniWriter& w, std::string_view key, std::integral auto value) {
  w.WriteInteger(key, static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void WriteSectionName(IniWriter& w, std::string& name, size_t prefix_length, uint32_t number) {
  name.resize(prefix_length);
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  name.append(digits, end);
  w.Section(name);
}

// "<prefix><i>" keys of a list, built in one reused buffer.
class ListKey {
 public:
  explicit ListKey(std::string_view prefix) : key_(prefix), prefix_length_(prefix.size()) {}
  std::string_view operator()(size_t i, std::string_view suffix = {}) {
    key_.resize(prefix_length_);
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, i);
    key_.append(digits, end);
    key_ += suffix;
    return key_;
  }

 private:
  std::string key_;
  size_t prefix_length_;
};

void WriteIdList(IniWriter& w, std::string_view count_key, std::string_view element_prefix,
                 const std::vector<uint32_t>& ids) {
  WriteNumber(w, count_key, ids.size());
  ListKey key(element_prefix);
  for (size_t i = 0; i < ids.size(); ++i) WriteNumber(w, key(i), ids[i]);
}

void WriteCProps(IniWriter& w, const std::vector<tcprop>& cprops) {
  WriteNumber(w, "CProp count", cprops.size());
  ListKey key("CProp ");
  for (size_t i = 0; i < cprops.size(); ++i) {
    w.WriteString(key(i, " name"), cprops[i].name);
    w.WriteString(key(i, " string value"), cprops[i].string_value);
    WriteNumber(w, key(i, " integer value"), cprops[i].integer_value);
    WriteNumber(w, key(i, " cardinal value"), cprops[i].cardinal_value);
  }
}

// "X" to "Criminal", which players and NPCs share.
template <class Record>
void WriteCharacterPlace(IniWriter& w, const Record& r) {
  WriteNumber(w, "X", r.X());
  WriteNumber(w, "Y", r.Y());
  WriteNumber(w, "Z", r.Z());
  WriteNumber(w, "Facing", r.Facing());
  WriteNumber(w, "Graphic", r.Graphic());
  WriteNumber(w, "Criminal", r.Criminal());
}

// "Privileged" to the custom properties, which players and NPCs share.
template <class Record>
void WriteCharacterRest(IniWriter& w, const Record& r) {
  WriteNumber(w, "Privileged", r.Privileged());
  WriteNumber(w, "Hidden", r.Hidden());
  WriteNumber(w, "War", r.War());
#define VEYRUNE_WRITE_STAT(key, Name) WriteNumber(w, key, r.Name());
  VEYRUNE_WORLD_STAT_KEYS(VEYRUNE_WRITE_STAT)
#undef VEYRUNE_WRITE_STAT
  WriteNumber(w, "Experience", r.Experience());
  WriteIdList(w, "Equipped item count", "Equipped item ", r.EquippedItems());
  WriteCProps(w, r.CProps());
}

// A password is never written in plain text. Values still plain here were
// set after the load; they are stored hashed and the next save hashes them
// again, which only costs that save a moment per such player.
std::string StoredFormOf(std::string password, uint32_t iterations) {
  if (password.empty() || IsStoredPassword(password)) return password;
  return MakeStoredPassword(password, iterations);
}

void WritePlayer(IniWriter& w, const tplayer& p, uint32_t password_iterations) {
  w.WriteString("Name", p.Name());
  w.WriteString("Password", StoredFormOf(p.Password(), password_iterations));
#define VEYRUNE_WRITE_PROFILE(key, Name) w.WriteString(key, p.Name());
  VEYRUNE_WORLD_PROFILE_KEYS(VEYRUNE_WRITE_PROFILE)
#undef VEYRUNE_WRITE_PROFILE
  WriteCharacterPlace(w, p);
  WriteNumber(w, "Sex", p.Sex());
  WriteNumber(w, "Dead", p.Dead());
  WriteCharacterRest(w, p);
}

void WriteNpc(IniWriter& w, const tnpc& n) {
  w.WriteString("Name", n.Name());
  w.WriteString("Script name", n.ScriptName());
  WriteNumber(w, "NPC type", n.NpcType());
  WriteNumber(w, "Sex", n.Sex());
  WriteCharacterPlace(w, n);
  WriteCharacterRest(w, n);
}

void WriteItem(IniWriter& w, const titem& i) {
  w.WriteString("Script name", i.ScriptName());
  WriteNumber(w, "Item type", i.ItemType());
  WriteNumber(w, "X", i.X());
  WriteNumber(w, "Y", i.Y());
  WriteNumber(w, "Z", i.Z());
#define VEYRUNE_WRITE_ITEM_KEY(key, Name, fallback) WriteNumber(w, key, i.Name());
  VEYRUNE_WORLD_ITEM_KEYS(VEYRUNE_WRITE_ITEM_KEY)
#undef VEYRUNE_WRITE_ITEM_KEY
  WriteNumber(w, "Equipped", i.Equipped());
  WriteNumber(w, "Contained", i.Contained());
  WriteNumber(w, "Container", i.Container());
  WriteIdList(w, "Contained item count", "Contained item ", i.ContainedItems());
  WriteCProps(w, i.CProps());
}

// Bytes a section of each kind takes on average, to size the buffers once.
constexpr size_t kPlayerBytes = 900;
constexpr size_t kNpcBytes = 700;
constexpr size_t kItemBytes = 640;

// Objects per piece of work: large enough that a piece is worth a thread's
// time, small enough that the cores finish together.
constexpr uint32_t kChunkObjects = 32768;
// Below this many objects in all the tables are built on the saving
// thread alone: a few milliseconds of work, less than what starting the
// helpers would add.
constexpr size_t kObjectsWorthSpreading = 4096;

// One piece of a table's file: the objects of indices [begin, end), each
// written while its two lists are held still by their busy flags.
template <class Record, class At, class Write>
IniWriter BuildObjects(uint32_t begin, uint32_t end, At at, std::string_view prefix, typename Record::Busy first,
                       typename Record::Busy second, size_t section_bytes, Write write) {
  IniWriter w;
  w.Reserve((end - begin) * section_bytes);
  std::string name(prefix);
  name += ' ';
  size_t prefix_length = name.size();
  for (uint32_t index = begin; index < end; ++index) {
    std::shared_ptr<Record> record = at(index);
    uint32_t id = record->ID();
    if (id == 0) continue;
    BusyGuard<Record> first_guard(record, first);
    BusyGuard<Record> second_guard(record, second);
    WriteSectionName(w, name, prefix_length, id);
    write(w, *record);
  }
  return w;
}

template <class Entry, class Write>
IniWriter BuildGlobalList(const std::vector<Entry>& entries, std::string_view count_name, std::string_view prefix,
                          Write write) {
  IniWriter w;
  w.Section(count_name);
  WriteNumber(w, count_name, entries.size());
  std::string name(prefix);
  for (size_t i = 0; i < entries.size(); ++i) {
    WriteSectionName(w, name, prefix.size(), static_cast<uint32_t>(i));
    write(w, entries[i]);
  }
  return w;
}

// A file's content as the pieces it was built in, in order.
struct FileContent {
  std::vector<IniWriter> pieces;

  size_t Size() const {
    size_t size = 0;
    for (const IniWriter& piece : pieces) size += piece.text().size();
    return size;
  }
  // One text for the file. A file built in one piece is used as it stands;
  // others are joined here, after the world's locks are released, into a
  // block of the kind the pieces use: fresh memory in small pages costs more
  // to touch than the copy itself.
  std::string_view Join(TextBlock& joined) const {
    if (pieces.size() == 1) return pieces[0].text();
    size_t size = Size();
    joined.Grow(size, 0);
    size_t at = 0;
    for (const IniWriter& piece : pieces) {
      std::string_view text = piece.text();
      if (!text.empty()) std::memcpy(joined.data() + at, text.data(), text.size());
      at += text.size();
    }
    return {joined.data(), size};
  }
};

// Every file's content, built while the world is held still. `complete`
// counts the files built before an error stopped the building.
struct Contents {
  std::array<FileContent, kWorldStateFiles.size()> files;
  size_t complete = 0;
  std::string failure;  // what stopped the building
};

// One piece of work of the save: a range of one table.
struct Piece {
  size_t file;
  uint32_t begin;
  uint32_t end;
};

void AddPieces(std::vector<Piece>& pieces, size_t file, size_t count) {
  for (size_t begin = 1; begin < count; begin += kChunkObjects) {
    pieces.push_back({file, static_cast<uint32_t>(begin), static_cast<uint32_t>(std::min(count, begin + kChunkObjects))});
  }
}

Contents BuildContents(World& world, GlobalLists& lists, uint32_t password_iterations, Clock::time_point& held) {
  Contents contents;
  TableHold hold = world.data.HoldTables();
  std::lock_guard gprops_guard(lists.gprops.Lock());
  std::lock_guard bbposts_guard(lists.bbposts.Lock());
  held = Clock::now();

  // The three tables are split into pieces that the cores build at once;
  // the hold keeps every table as it is while they read it.
  std::vector<Piece> pieces;
  AddPieces(pieces, 0, hold.PlayerCount());
  AddPieces(pieces, 1, hold.NpcCount());
  AddPieces(pieces, 2, hold.ItemCount());
  std::vector<IniWriter> built(pieces.size());
  std::vector<uint8_t> failed(pieces.size(), 0);
  std::vector<std::string> reasons(pieces.size());
  const size_t objects = hold.PlayerCount() + hold.NpcCount() + hold.ItemCount();
  ForEachChunk(pieces.size(), [&](size_t p) {
    const Piece& piece = pieces[p];
    try {
      switch (piece.file) {
        case 0:
          built[p] = BuildObjects<tplayer>(
              piece.begin, piece.end, [&](uint32_t i) { return hold.PlayerAt(i); }, "Player",
              PlayerBusy::EquippedBusy, PlayerBusy::CPropsBusy, kPlayerBytes,
              [&](IniWriter& w, const tplayer& player) { WritePlayer(w, player, password_iterations); });
          break;
        case 1:
          built[p] = BuildObjects<tnpc>(
              piece.begin, piece.end, [&](uint32_t i) { return hold.NpcAt(i); }, "NPC", NpcBusy::EquippedBusy,
              NpcBusy::CPropsBusy, kNpcBytes, WriteNpc);
          break;
        default:
          built[p] = BuildObjects<titem>(
              piece.begin, piece.end, [&](uint32_t i) { return hold.ItemAt(i); }, "Item", ItemBusy::ContentsBusy,
              ItemBusy::CPropsBusy, kItemBytes, WriteItem);
          break;
      }
    } catch (const std::exception& error) {
      failed[p] = 1;
      reasons[p] = FileFailureReason(error);
    }
  }, objects >= kObjectsWorthSpreading);

  // A file fails the save when any of its pieces failed; the files before
  // it are still written, so that the console shows the save as far as it
  // went, and are then removed with the rest of the unfinished set.
  contents.complete = 3;
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (failed[p] && pieces[p].file < contents.complete) {
      contents.complete = pieces[p].file;
      contents.failure = reasons[p];
    }
  }
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (pieces[p].file < contents.complete) contents.files[pieces[p].file].pieces.push_back(std::move(built[p]));
  }
  for (size_t f = 0; f < 3; ++f) {
    if (contents.files[f].pieces.empty()) contents.files[f].pieces.emplace_back();  // an empty table
  }
  if (contents.complete < 3) return contents;
  try {
    contents.files[3].pieces.push_back(BuildGlobalList(lists.gprops.EntriesLocked(), "GProp count", "GProp ",
                                                       [](IniWriter& w, const tcprop& g) {
                                                         w.WriteString("Name", g.name);
                                                         w.WriteString("String value", g.string_value);
                                                         WriteNumber(w, "Integer value", g.integer_value);
                                                         WriteNumber(w, "Cardinal value", g.cardinal_value);
                                                       }));
    contents.complete = 4;
    contents.files[4].pieces.push_back(BuildGlobalList(lists.bbposts.EntriesLocked(), "BB post count", "BB post ",
                                                       [](IniWriter& w, const tbbpost& post) {
                                                         w.WriteString("Subject", post.subject);
                                                         w.WriteString("Text", post.text);
                                                       }));
    contents.complete = 5;
  } catch (const std::exception& error) {
    // The list being built fails the save at its file.
    contents.failure = FileFailureReason(error);
  }
  return contents;
}

}  // namespace

namespace {

// The new files written so far go again: a save that failed leaves nothing
// of itself beside the previous one.
void RemoveNewFiles(const std::filesystem::path& folder) {
  for (std::string_view name : kWorldStateFileNames) {
    std::error_code ignored;
    std::filesystem::remove(NewFileOf(folder / name), ignored);
  }
}

}  // namespace

SaveResult WriteWorldStateFiles(World& world, GlobalLists& lists, const std::filesystem::path& home,
                                const WorldStateOptions& options) {
  const std::filesystem::path folder = home / kWorldStateFolder;
  std::string directory = ProgramDirectoryText(home);
  // A replacement that an earlier save could not finish is finished first,
  // so that the new files written below never meet its commit note.
  try {
    RecoverSaveSet(folder, kWorldStateFileNames);
  } catch (const SaveSetError& error) {
    LogLine(options.log_pause, "Saving " + directory + std::string(kWorldStateFiles[0]) + "...");
    return SaveResult::Failed(error.reason());
  }

  Clock::time_point held;
  Contents contents = BuildContents(world, lists, options.password_iterations, held);
  Clock::time_point released = Clock::now();
  size_t bytes = 0;
  for (const FileContent& file : contents.files) bytes += file.Size();

  SaveResult result;
  for (size_t f = 0; f < kWorldStateFiles.size() && result.saved; ++f) {
    LogLine(options.log_pause, "Saving " + directory + std::string(kWorldStateFiles[f]) + "...");
    if (f >= contents.complete) {
      result = SaveResult::Failed(contents.failure.empty() ? "the file could not be built" : contents.failure);
      break;
    }
    try {
      std::filesystem::path path = home / kWorldStateFiles[f];
      TextBlock joined;
      std::string_view content = contents.files[f].Join(joined);
      if (options.before_replace) options.before_replace(path, content);
      WriteFileDurably(NewFileOf(path), content);
    } catch (const std::exception& error) {
      result = SaveResult::Failed(FileFailureReason(error));
      break;
    }
    contents.files[f] = FileContent();  // the memory goes back as soon as the file is out
    LogAppend(options.log_pause, "done.");
  }
  if (!result.saved) {
    RemoveNewFiles(folder);
  } else {
    SaveSetOptions set;
    set.backups_kept = options.backups_kept;
    set.after_step = options.after_replace_step;
    std::string backup_problem;
    try {
      CommitSaveSet(folder, kWorldStateFileNames, set, &backup_problem);
    } catch (const SaveSetError& error) {
      // What the replacement did is finished by the next save or start,
      // since its note is on disk; or undone, when it is not.
      LogLine(options.log_pause, "Replacing the previous save in " + directory + std::string(kWorldStateFolder) + "/...");
      result = SaveResult::Failed(error.reason());
    }
    if (!backup_problem.empty()) {
      LogLine(options.log_pause, "The previous save could not be kept as a backup (" + backup_problem + ").");
    }
    if (result.saved) {
      std::string prune_problem = PruneSaveSetBackups(folder, options.backups_kept);
      if (!prune_problem.empty()) LogLine(options.log_pause, "An old backup could not be removed (" + prune_problem + ").");
    }
  }
  if (options.times != nullptr) {
    options.times->held = released - held;
    options.times->written = Clock::now() - released;
    options.times->bytes = bytes;
  }
  return result;
}

std::function<SaveResult(const SaveSettings&)> WorldStateWriteStep(std::filesystem::path home) {
  return [home = std::move(home)](const SaveSettings& settings) {
    WorldStateOptions options;
    options.backups_kept = settings.backups_kept;
    return WriteWorldStateFiles(TheWorld(), TheGlobalLists(), home, options);
  };
}

std::vector<BackupEntry> WorldStateBackups(const std::filesystem::path& home) {
  std::vector<BackupEntry> entries;
  for (const SaveSetBackup& backup : ListSaveSetBackups(home / kWorldStateFolder)) {
    entries.push_back({backup.name, backup.files, backup.bytes});
  }
  return entries;
}

}  // namespace veyrune
