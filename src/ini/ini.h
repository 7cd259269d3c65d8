#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ini/text_block.h"

// The INI files of the server: config.ini, the type definitions and the world
// state files. The world files reach hundreds of megabytes, so a document
// keeps the file's text as one block and describes it with offsets; nothing
// is allocated per line. The rules (see src/ini/README.md):
// - lines end in LF or CR LF; a UTF-8 byte order mark at the start is skipped;
// - "[name]" starts a section; the name is the text between '[' and the first
//   ']' (to the line's end when there is none), blanks included;
// - "key=value": the key is the text before the first '=', without the blanks
//   and tabs around it; the value is every byte after that '=';
// - blank lines, lines starting with ';', lines without '=' or with an empty
//   key, and keys before the first section are ignored;
// - section and key names match without regard to ASCII letter case; where a
//   name repeats, the first one is found, while the section list and the key
//   list keep every one in file order;
// - a value starting with kIniEncodedPrefix carries escapes (\n, \r, \\):
//   that is how a value holding a line break is stored on one line.

namespace veyrune {

// Marks a value stored with escapes. A value that contains CR or LF, or that
// starts with these two characters itself, is written encoded; every other
// value is written byte for byte.
inline constexpr std::string_view kIniEncodedPrefix = "\\:";

// A section or key name the writer cannot store so that it reads back the same.
class IniNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A file that exists but cannot be read or written. `reason()` is the
// system's own words for what went wrong ("Permission denied", "No space
// left on device"), for messages that name the file themselves.
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  IniFileError(const std::string& what, std::string reason) : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_.empty() ? reason_fallback() : reason_; }

 private:
  const std::string& reason_fallback() const {
    static const std::string unknown = "unknown error";
    return unknown;
  }
  std::string reason_;
};

// Equality and hashing of names without regard to ASCII letter case.
bool IniNamesEqual(std::string_view a, std::string_view b);
uint32_t IniNameHash(std::string_view name);
// A cheap stand-in for the hash of a key name (length and three letters):
// equal names have equal signatures. Keys are short and looked up by the
// million, where the full hash would cost more than the comparison it saves.
uint32_t IniKeySignature(std::string_view key);

// Decimal integer as the INI files hold it: blanks and tabs around it are
// allowed, then an optional '+' or '-' and at least one digit, nothing else.
// nullopt when malformed or outside the 64-bit range.
std::optional<int64_t> ParseIniInteger(std::string_view text);

// The 32-bit reading of a value: numbers from -2147483648 to 4294967295 give
// their low 32 bits (so "4294967295" and "-1" read alike); anything else,
// malformed or out of that range, reads as nullopt.
std::optional<uint32_t> ParseIniInteger32(std::string_view text);

// The escape encoding of values (see kIniEncodedPrefix).
bool IniValueNeedsEncoding(std::string_view value);
std::string EncodeIniValue(std::string_view value);
// The stored form back to the value; a value without the prefix is returned
// as it stands. Unknown escapes and a lone trailing backslash stay as written.
std::string DecodeIniValue(std::string_view stored);

class IniDocument;

// One key line of a section: the trimmed key and the value as stored.
struct IniEntry {
  std::string_view key;
  std::string_view stored_value;
  uint32_t signature = 0;
  bool shadowed = false;  // an earlier key of the section has the same name

  // The value with its escapes undone.
  std::string Value() const { return DecodeIniValue(stored_value); }
};

// The keys of one section, indexed when the section is opened. A section
// object belongs to one reader at a time: lookups remember where the last key
// was found, so reading keys in file order finds each at the first try. It
// stays valid while its document lives.
class IniSection {
 public:
  IniSection() = default;

  std::string_view name() const { return name_; }
  size_t KeyCount() const { return entries_.size(); }
  const IniEntry& Entry(size_t i) const { return entries_[i]; }
  const std::vector<IniEntry>& entries() const { return entries_; }

  // The first key of that name, or nullptr.
  const IniEntry* Find(std::string_view key) const;
  bool HasKey(std::string_view key) const { return Find(key) != nullptr; }

  // Typed reading; a missing key reads as the default.
  std::string ReadString(std::string_view key, std::string_view fallback = {}) const;
  // A malformed or out-of-range number also reads as the default.
  int64_t ReadInteger64(std::string_view key, int64_t fallback) const;
  // The 32-bit reading of ParseIniInteger32, as signed and as unsigned.
  int32_t ReadInteger(std::string_view key, int32_t fallback) const;
  uint32_t ReadCardinal(std::string_view key, uint32_t fallback) const;

 private:
  friend class IniDocument;
  std::string_view name_;
  std::vector<IniEntry> entries_;
  mutable size_t cursor_ = 0;
};

// A parsed INI file. Immutable once built, so any number of threads may read
// it at once.
class IniDocument {
 public:
  IniDocument();
  IniDocument(IniDocument&&) noexcept;
  IniDocument& operator=(IniDocument&&) noexcept;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;
  ~IniDocument();

  static IniDocument Parse(std::string_view text);
  // Reads the whole file in one go. A missing file reads as an empty
  // document; a file that exists but cannot be read throws IniFileError.
  static IniDocument Load(const std::filesystem::path& path);

  size_t SectionCount() const { return sections_.size(); }
  // The k-th section in file order.
  std::string_view SectionName(size_t k) const;
  IniSection Section(size_t k) const;

  // The first section of that name.
  std::optional<size_t> FindSection(std::string_view name) const;
  std::optional<IniSection> OpenSection(std::string_view name) const;

  // One value, for the small files (config.ini): missing section or key reads
  // as the default.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;

 private:
  struct SectionSpan {
    uint64_t name_offset;
    uint32_t name_length;
    uint64_t body_begin;  // first byte after the header line
    uint64_t body_end;    // first byte of the next header line, or the end
  };

  void Index();
  std::string_view Text(uint64_t offset, uint64_t length) const { return {data_ + offset, size_t(length)}; }

  TextBlock storage_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::vector<SectionSpan> sections_;
  // Open addressing over the section names: slot holds section index + 1,
  // 0 is empty. Only the first section of a name is entered.
  std::vector<uint32_t> name_slots_;
};

// Builds an INI file in one buffer, with CR LF line ends. Names that would not
// read back the same are refused with IniNameError; values are encoded when
// they must be.
class IniWriter {
 public:
  IniWriter() = default;
  IniWriter(IniWriter&& other) noexcept { *this = std::move(other); }
  IniWriter& operator=(IniWriter&& other) noexcept {
    text_ = std::move(other.text_);
    size_ = std::exchange(other.size_, 0);
    in_section_ = std::exchange(other.in_section_, false);
    return *this;
  }

  void Reserve(size_t bytes) { text_.Grow(bytes, size_); }

  // Section names may not contain ']', CR or LF.
  void Section(std::string_view name);
  // Key names may not be empty, contain '=', CR or LF, start with '[' or
  // ';', or begin or end with a blank or tab. A key before any section is
  // refused too.
  void WriteString(std::string_view key, std::string_view value);
  void WriteInteger(std::string_view key, int64_t value);
  // A blank line, for readability between groups of sections.
  void BlankLine() { Append("\r\n"); }

  // The file so far; valid until the next write.
  std::string_view text() const { return {text_.data(), size_}; }

 private:
  void Key(std::string_view key);
  char* Room(size_t bytes) {
    if (text_.capacity() - size_ < bytes) text_.Grow(std::max(text_.capacity() * 2, size_ + bytes), size_);
    return text_.data() + size_;
  }
  void Append(std::string_view bytes) {
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  TextBlock text_;
  size_t size_ = 0;
  bool in_section_ = false;
};

// Sets keys of one section of an existing text, keeping every other line as
// it stands: an existing key's value is replaced in place (the first key of
// that name), a missing key is added after the section's last key, a missing
// section is added at the end.
std::string UpdateIniText(std::string_view text, std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values);

// UpdateIniText on a file (a missing file starts empty), replaced safely
// through ReplaceFileContent.
void UpdateIniFile(const std::filesystem::path& path, std::string_view section,
                   const std::vector<std::pair<std::string, std::string>>& values);

// Reads a whole file into memory. Throws IniFileError when it cannot.
std::string ReadWholeFile(const std::filesystem::path& path);

// Replaces a file by new content so that a crash leaves either the old or the
// new file: writes a temporary file beside it, flushes it to disk, renames it
// over the old one and flushes the directory. Throws IniFileError.
void ReplaceFileContent(const std::filesystem::path& path, std::string_view content);

// Writes a file whole (created or truncated) and flushes it to disk, without
// renaming anything: for files that a caller puts in place itself. A failed
// write removes what it wrote. Throws IniFileError.
void WriteFileDurably(const std::filesystem::path& path, std::string_view content);

// Flushes a folder's entries (names made, renamed or removed) to disk.
// Throws IniFileError.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace veyrune
