#include <algorithm>
#include <bit>
#include <cstring>

#include "ini/file_buffer.h"
#include "ini/ini.h"

namespace veyrune {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line starting at `pos`: its end (without CR LF or LF) and where the
// next line starts.
struct LineBounds {
  size_t end;
  size_t next;
};

// For "a=1\r\n" at offset 0 the LF is at 4, so next is 5 and end steps back over the CR to 3.
// Without an LF both start from limit. The test against pos keeps the look back inside the line.
inline LineBounds FindLineEnd(const char* data, size_t pos, size_t limit) {
  const void* hit = std::memchr(data + pos, '\n', limit - pos);
  size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : limit;
  size_t next = hit ? end + 1 : limit;
  if (end > pos && data[end - 1] == '\r') --end;
  return {end, next};
}

// Returns end when nothing but blanks is left, so callers compare the result with their limit
// before reading the byte there.
inline size_t SkipBlanks(const char* data, size_t pos, size_t end) {
  while (pos < end && IsBlank(data[pos])) ++pos;
  return pos;
}

}  // namespace

IniDocument::IniDocument() = default;
// Moving member by member is enough: TextBlock hands over its memory at the same address, so data_
// and views given out earlier still point at the same bytes.
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;
IniDocument::~IniDocument() = default;

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  // The extra byte makes Grow allocate even for an empty text, so data_ is not null here.
  doc.storage_.Grow(text.size() + 1, 0);
  if (!text.empty()) std::memcpy(doc.storage_.data(), text.data(), text.size());
  doc.data_ = doc.storage_.data();
  doc.size_ = text.size();
  doc.Index();
  return doc;
}

void IniDocument::Index() {
  size_t pos = 0;
  // Left in place, the mark would stand before the '[' of a first header line and hide that
  // section.
  if (size_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) pos = 3;
  while (pos < size_) {
    // Blanks may precede '['. The skip cannot run into the next line, because an LF is not a
    // blank.
    size_t first = SkipBlanks(data_, pos, size_);
    if (first < size_ && data_[first] == '[') {
      LineBounds line = FindLineEnd(data_, first, size_);
      const char* name = data_ + first + 1;
      size_t span = line.end - (first + 1);
      const void* close = std::memchr(name, ']', span);
      size_t length = close ? static_cast<size_t>(static_cast<const char*>(close) - name) : span;
      // A section's body first reaches to the end of the text; the next header cuts it back to the
      // start of its own line.
      if (!sections_.empty()) sections_.back().body_end = pos;
      sections_.push_back({uint64_t(first + 1), uint32_t(length), uint64_t(line.next), uint64_t(size_)});
      pos = line.next;
      continue;
    }
    // Only blanks lie between pos and first, so searching from first misses no LF. At the end of
    // the text the length is 0 and pos becomes size_, which ends the loop.
    const void* hit = std::memchr(data_ + first, '\n', size_ - first);
    pos = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data_) + 1 : size_;
  }

  if (sections_.empty()) return;
  // A power of two lets a mask replace the modulo, and at least half the slots stay empty, so each
  // probe ends. Three sections give 8 slots and the mask 7.
  size_t slots = std::bit_ceil(sections_.size() * 2);
  name_slots_.assign(slots, 0);
  for (size_t k = 0; k < sections_.size(); ++k) {
    std::string_view name = SectionName(k);
    size_t slot = IniNameHash(name) & (slots - 1);
    for (;;) {
      uint32_t held = name_slots_[slot];
      if (held == 0) {
        name_slots_[slot] = uint32_t(k + 1);
        break;
      }
      if (IniNamesEqual(SectionName(held - 1), name)) break;  // the first one keeps the name
      slot = (slot + 1) & (slots - 1);
    }
  }
}

std::string_view IniDocument::SectionName(size_t k) const {
  // at() throws std::out_of_range for an index past the last section.
  const SectionSpan& span = sections_.at(k);
  return Text(span.name_offset, span.name_length);
}

std::optional<size_t> IniDocument::FindSection(std::string_view name) const {
  // The table is empty only when there are no sections; going on would wrap the mask and read a
  // slot that does not exist.
  if (name_slots_.empty()) return std::nullopt;
  size_t mask = name_slots_.size() - 1;
  for (size_t slot = IniNameHash(name) & mask;; slot = (slot + 1) & mask) {
    uint32_t held = name_slots_[slot];
    if (held == 0) return std::nullopt;
    if (IniNamesEqual(SectionName(held - 1), name)) return held - 1;
  }
}

IniSection IniDocument::Section(size_t k) const {
  const SectionSpan& span = sections_.at(k);
  IniSection section;
  section.name_ = Text(span.name_offset, span.name_length);
  size_t pos = span.body_begin;
  size_t end = span.body_end;
  // Key lines of the world files run to about 16 bytes: one allocation
  // instead of a growth step per doubling.
  section.entries_.reserve(std::min<size_t>((end - pos) / 12 + 4, 4096));
  while (pos < end) {
    LineBounds line = FindLineEnd(data_, pos, end);
    size_t first = SkipBlanks(data_, pos, line.end);
    pos = line.next;
    if (first == line.end || data_[first] == ';') continue;
    const void* eq = std::memchr(data_ + first, '=', line.end - first);
    if (!eq) continue;
    size_t eq_pos = static_cast<size_t>(static_cast<const char*>(eq) - data_);
    size_t key_end = eq_pos;
    while (key_end > first && IsBlank(data_[key_end - 1])) --key_end;
    if (key_end == first) continue;
    std::string_view key(data_ + first, key_end - first);
    section.entries_.push_back({key, std::string_view(data_ + eq_pos + 1, line.end - eq_pos - 1), IniKeySignature(key)});
  }

  // Mark the later keys of a repeated name, so that a lookup may start
  // anywhere in the list and still find only the first one. The table is
  // placed by a hash of the whole name, not by the signature: the keys of a
  // long list ("CProp 17 name", "Contained item 4711") share a handful of
  // signatures, and one crowd of them in a table probed in line would make
  // opening a section of many thousands of keys take seconds.
  auto& entries = section.entries_;
  if (entries.size() > 1) {
    thread_local std::vector<uint32_t> slots;
    size_t count = std::bit_ceil(entries.size() * 2);
    slots.assign(count, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      for (size_t slot = (IniNameHash(entries[i].key) * 2654435761u >> 8) & (count - 1);;
           slot = (slot + 1) & (count - 1)) {
        uint32_t held = slots[slot];
        if (held == 0) {
          slots[slot] = uint32_t(i + 1);
          break;
        }
        const IniEntry& other = entries[held - 1];
        if (other.signature == entries[i].signature && IniNamesEqual(other.key, entries[i].key)) {
          entries[i].shadowed = true;
          break;
        }
      }
    }
  }
  return section;
}

std::optional<IniSection> IniDocument::OpenSection(std::string_view name) const {
  auto k = FindSection(name);
  if (!k) return std::nullopt;
  return Section(*k);
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
  // Each call parses the whole section again; to read several keys, open the section once and ask
  // it.
  auto opened = OpenSection(section);
  return opened ? opened->ReadString(key, fallback) : std::string(fallback);
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  auto opened = OpenSection(section);
  return opened ? opened->ReadInteger(key, fallback) : fallback;
}

IniDocument IniDocument::Load(const std::filesystem::path& path) {
  std::error_code error;
  // Only a definite "not there" gives an empty document. If the check itself fails, the read is
  // still tried.
  if (!std::filesystem::exists(path, error) && !error) return IniDocument();
  ini_detail::FileBuffer buffer = ini_detail::ReadFileBuffer(path);
  IniDocument doc;
  doc.storage_ = std::move(buffer.block);
  doc.data_ = doc.storage_.data();
  // The size comes from the buffer because the block's capacity may be larger than the text.
  doc.size_ = buffer.size;
  doc.Index();
  return doc;
}

// Scans once around the list from the cursor, so a missing key costs a full round. The pointer
// returned leads into entries_ and must not outlive them.
const IniEntry* IniSection::Find(std::string_view key) const {
  size_t count = entries_.size();
  if (count == 0) return nullptr;
  uint32_t signature = IniKeySignature(key);
  // After a hit on the last entry the cursor equals count, and the search starts again at 0.
  size_t start = cursor_ < count ? cursor_ : 0;
  for (size_t n = 0, i = start; n < count; ++n, i = (i + 1 == count ? 0 : i + 1)) {
    const IniEntry& entry = entries_[i];
    if (entry.signature == signature && !entry.shadowed && IniNamesEqual(entry.key, key)) {
      cursor_ = i + 1;
      return &entry;
    }
  }
  return nullptr;
}

std::string IniSection::ReadString(std::string_view key, std::string_view fallback) const {
  const IniEntry* entry = Find(key);
  return entry ? entry->Value() : std::string(fallback);
}

int64_t IniSection::ReadInteger64(std::string_view key, int64_t fallback) const {
  const IniEntry* entry = Find(key);
  if (!entry) return fallback;
  // Numbers are parsed from the stored form without decoding, so a value with the escape prefix is
  // malformed here and gives the fallback.
  return ParseIniInteger(entry->stored_value).value_or(fallback);
}

int32_t IniSection::ReadInteger(std::string_view key, int32_t fallback) const {
  // The fallback survives the trip through unsigned: -1 becomes 4294967295 and comes back as -1.
  return static_cast<int32_t>(ReadCardinal(key, static_cast<uint32_t>(fallback)));
}

uint32_t IniSection::ReadCardinal(std::string_view key, uint32_t fallback) const {
  const IniEntry* entry = Find(key);
  if (!entry) return fallback;
  return ParseIniInteger32(entry->stored_value).value_or(fallback);
}

}  // namespace veyrune
