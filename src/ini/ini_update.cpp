/*
 * Sets keys in one section of an INI text by working on its lines, so the other lines keep their
 * text, comments and order. UpdateIniText finds the section, notes a replacement for each line
 * whose key is set, gathers the missing keys and then copies the lines out with both put in.
 * HeaderName and KeyName have to sort lines the way IniDocument does, or an edit could land on a
 * line the reader does not use. UpdateIniFile puts a file read before this and a file replacement
 * after it.
 */
#include "ini/ini.h"

namespace veyrune {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Line {
  std::string_view text;  // without its line end
  size_t begin;           // offset of the line in the file
  size_t next;            // offset of the next line
};

// The lines cover the text without gaps, each next being the following begin, so copying every
// range from begin to next gives back the input. The views point into text, which must outlive
// them.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({text.substr(pos, end - pos), pos, next});
    pos = next;
  }
  return lines;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// The section name of a header line, or nullopt for any other line.
std::optional<std::string_view> HeaderName(std::string_view line) {
  line = TrimLeft(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  // Without a ']' find gives npos, and substr then takes the rest of the line.
  return line.substr(0, line.find(']'));
}

// The key of a key line, or nullopt for any other line.
std::optional<std::string_view> KeyName(std::string_view line) {
  line = TrimLeft(line);
  // A line such as "[a]=b" is a header even though it holds a '='.
  if (line.empty() || line.front() == ';' || line.front() == '[') return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, eq);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  if (key.empty()) return std::nullopt;
  return key;
}

std::string StoredForm(std::string_view value) {
  return IniValueNeedsEncoding(value) ? EncodeIniValue(value) : std::string(value);
}

}  // namespace

std::string UpdateIniText(std::string_view text, std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  // Refuse names the reader would not find again, exactly as the writer does.
  {
    IniWriter check;
    check.Section(section);
    for (const auto& [key, value] : values) check.WriteString(key, value);
  }

  std::vector<Line> lines = SplitLines(text);
  // lines.size() stands for "section not found".
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = HeaderName(lines[i].text);
    if (name && IniNamesEqual(*name, section)) {
      header = i;
      break;
    }
  }

  if (header == lines.size()) {
    std::string out(text);
    // Without this, the new header would be joined to an unfinished last line.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    IniWriter added;
    added.Section(section);
    for (const auto& [key, value] : values) added.WriteString(key, value);
    return out.append(added.text());
  }

  size_t end = header + 1;
  while (end < lines.size() && !HeaderName(lines[end].text)) ++end;

  // Replacement text per line of the section, and the keys still to add.
  std::vector<std::optional<std::string>> replaced(lines.size());
  std::string added;
  // Starting at the header puts the first key of an empty section right below it. Blank lines and
  // comments after the last key stay behind the added keys.
  size_t last_key = header;
  for (size_t i = header + 1; i < end; ++i) {
    if (KeyName(lines[i].text)) last_key = i;
  }
  for (const auto& [key, value] : values) {
    bool found = false;
    // Stops at the first line with the key, the one a reader finds; later repeats are left alone.
    for (size_t i = header + 1; i < end && !found; ++i) {
      auto name = KeyName(lines[i].text);
      if (!name || !IniNamesEqual(*name, key)) continue;
      std::string_view line = lines[i].text;
      // Keeps everything up to and including '=', so "Hp = 5" set to 7 becomes "Hp =7".
      replaced[i] = std::string(line.substr(0, line.find('=') + 1)) + StoredForm(value);
      found = true;
    }
    // Written without an IniWriter, which is possible because the names were checked at the top.
    if (!found) added += key + "=" + StoredForm(value) + "\r\n";
  }

  std::string out;
  out.reserve(text.size() + added.size() + 64);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (replaced[i]) {
      out += *replaced[i];
      // Puts back the line's own ending: CR LF, LF, or nothing on an unfinished last line.
      out += text.substr(line.begin + line.text.size(), line.next - line.begin - line.text.size());
    } else {
      out += text.substr(line.begin, line.next - line.begin);
    }
    if (i == last_key && !added.empty()) {
      if (out.empty() || out.back() != '\n') out += "\r\n";
      out += added;
    }
  }
  return out;
}

void UpdateIniFile(const std::filesystem::path& path, std::string_view section,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::error_code error;
  std::string text;
  if (std::filesystem::exists(path, error)) text = ReadWholeFile(path);
  // The new text is complete before the replacement starts, so a refused name throws with the file
  // untouched.
  ReplaceFileContent(path, UpdateIniText(text, section, values));
}

}  // namespace veyrune
