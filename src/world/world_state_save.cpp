#include <charconv>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "ini/ini.h"
#include "server/program_directory.h"
#include "world/password.h"
#include "world/world_state.h"
#include "world/world_state_keys.h"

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

template <class Record>
void WriteStats(IniWriter& w, const Record& r) {
#define VEYRUNE_WRITE_STAT(key, Name) WriteNumber(w, key, r.Name());
  VEYRUNE_WORLD_STAT_KEYS(VEYRUNE_WRITE_STAT)
#undef VEYRUNE_WRITE_STAT
}

// A password is never written in plain text. Values still plain here were
// set after the load; they are stored hashed and the next save hashes them
// again, which only costs that save a moment per such player.
std::string StoredFormOf(std::string password) {
  if (password.empty() || IsStoredPassword(password)) return password;
  return MakeStoredPassword(password);
}

void WritePlayer(IniWriter& w, const tplayer& p) {
  w.WriteString("Name", p.Name());
  w.WriteString("Password", StoredFormOf(p.Password()));
#define VEYRUNE_WRITE_PROFILE(key, Name) w.WriteString(key, p.Name());
  VEYRUNE_WORLD_PROFILE_KEYS(VEYRUNE_WRITE_PROFILE)
#undef VEYRUNE_WRITE_PROFILE
  WriteNumber(w, "X", p.X());
  WriteNumber(w, "Y", p.Y());
  WriteNumber(w, "Z", p.Z());
  WriteNumber(w, "Facing", p.Facing());
  WriteNumber(w, "Graphic", p.Graphic());
  WriteNumber(w, "Criminal", p.Criminal());
  WriteNumber(w, "Sex", p.Sex());
  WriteNumber(w, "Dead", p.Dead());
  WriteNumber(w, "Privileged", p.Privileged());
  WriteNumber(w, "Hidden", p.Hidden());
  WriteNumber(w, "War", p.War());
  WriteStats(w, p);
  WriteNumber(w, "Experience", p.Experience());
  WriteIdList(w, "Equipped item count", "Equipped item ", p.EquippedItems());
  WriteCProps(w, p.CProps());
}

void WriteNpc(IniWriter& w, const tnpc& n) {
  w.WriteString("Name", n.Name());
  w.WriteString("Script name", n.ScriptName());
  WriteNumber(w, "NPC type", n.NpcType());
  WriteNumber(w, "Sex", n.Sex());
  WriteNumber(w, "X", n.X());
  WriteNumber(w, "Y", n.Y());
  WriteNumber(w, "Z", n.Z());
  WriteNumber(w, "Facing", n.Facing());
  WriteNumber(w, "Graphic", n.Graphic());
  WriteNumber(w, "Criminal", n.Criminal());
  WriteNumber(w, "Privileged", n.Privileged());
  WriteNumber(w, "Hidden", n.Hidden());
  WriteNumber(w, "War", n.War());
  WriteStats(w, n);
  WriteNumber(w, "Experience", n.Experience());
  WriteIdList(w, "Equipped item count", "Equipped item ", n.EquippedItems());
  WriteCProps(w, n.CProps());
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

// Bytes a section of each kind takes on average, to size the buffer once.
constexpr size_t kPlayerBytes = 900;
constexpr size_t kNpcBytes = 700;
constexpr size_t kItemBytes = 640;

// One table's file: the objects from index 1 up, each written while its
// two lists are held still by their busy flags.
template <class Record, class At, class Write>
IniWriter BuildObjects(size_t count, At at, std::string_view prefix, typename Record::Busy first,
                         typename Record::Busy second, size_t section_bytes, Write write) {
  IniWriter w;
  w.Reserve(count * section_bytes);
  std::string name(prefix);
  name += ' ';
  size_t prefix_length = name.size();
  for (uint32_t index = 1; index < count; ++index) {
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

// Every file's content, built while the world is held still. `complete`
// counts the files built before an error stopped the building.
struct Contents {
  std::array<IniWriter, kWorldStateFiles.size()> files;
  size_t complete = 0;
};

Contents BuildContents(World& world, GlobalLists& lists) {
  Contents contents;
  TableHold hold = world.data.HoldTables();
  std::lock_guard gprops_guard(lists.gprops.Lock());
  std::lock_guard bbposts_guard(lists.bbposts.Lock());
  try {
    contents.files[0] = BuildObjects<tplayer>(
        hold.PlayerCount(), [&](uint32_t i) { return hold.PlayerAt(i); }, "Player", PlayerBusy::EquippedBusy,
        PlayerBusy::CPropsBusy, kPlayerBytes, WritePlayer);
    contents.complete = 1;
    contents.files[1] = BuildObjects<tnpc>(
        hold.NpcCount(), [&](uint32_t i) { return hold.NpcAt(i); }, "NPC", NpcBusy::EquippedBusy, NpcBusy::CPropsBusy,
        kNpcBytes, WriteNpc);
    contents.complete = 2;
    contents.files[2] = BuildObjects<titem>(
        hold.ItemCount(), [&](uint32_t i) { return hold.ItemAt(i); }, "Item", ItemBusy::ContentsBusy,
        ItemBusy::CPropsBusy, kItemBytes, WriteItem);
    contents.complete = 3;
    contents.files[3] = BuildGlobalList(lists.gprops.EntriesLocked(), "GProp count", "GProp ",
                                        [](IniWriter& w, const tcprop& g) {
                                          w.WriteString("Name", g.name);
                                          w.WriteString("String value", g.string_value);
                                          WriteNumber(w, "Integer value", g.integer_value);
                                          WriteNumber(w, "Cardinal value", g.cardinal_value);
                                        });
    contents.complete = 4;
    contents.files[4] = BuildGlobalList(lists.bbposts.EntriesLocked(), "BB post count", "BB post ",
                                        [](IniWriter& w, const tbbpost& post) {
                                          w.WriteString("Subject", post.subject);
                                          w.WriteString("Text", post.text);
                                        });
    contents.complete = 5;
  } catch (const std::exception&) {
    // The file being built fails the save; the ones before it are whole and
    // still go to disk, as they would had they been written one by one.
    contents.files[contents.complete] = IniWriter();
  }
  return contents;
}

}  // namespace

bool WriteWorldStateFiles(World& world, GlobalLists& lists, const std::filesystem::path& home,
                          const WorldStateOptions& options) {
  Clock::time_point start = Clock::now();
  Contents contents = BuildContents(world, lists);
  Clock::time_point released = Clock::now();
  size_t bytes = 0;
  for (const IniWriter& file : contents.files) bytes += file.text().size();

  std::string directory = ProgramDirectoryText(home);
  bool saved = true;
  for (size_t f = 0; f < kWorldStateFiles.size(); ++f) {
    LogLine(options.log_pause, "Saving " + directory + std::string(kWorldStateFiles[f]) + "...");
    if (f >= contents.complete) {
      saved = false;
      break;
    }
    try {
      std::filesystem::path path = home / kWorldStateFiles[f];
      std::string_view content = contents.files[f].text();
      if (options.before_replace) options.before_replace(path, content);
      ReplaceFileContent(path, content);
    } catch (const std::exception&) {
      saved = false;
      break;
    }
    contents.files[f] = IniWriter();  // the memory goes back as soon as the file is out
    LogAppend(options.log_pause, "done.");
  }
  if (options.times != nullptr) {
    options.times->held = released - start;
    options.times->written = Clock::now() - released;
    options.times->bytes = bytes;
  }
  return saved;
}

std::function<bool()> WorldStateWriteStep(std::filesystem::path home) {
  return [home = std::move(home)] { return WriteWorldStateFiles(TheWorld(), TheGlobalLists(), home); };
}

}  // namespace veyrune
