/*
 * Parses the INI text of the notes and holds it against the script declaration table.
 * ParseSections fills a NotesReading first; the four checks then read its notes and append to the
 * same problem list, so their order decides only the order of the lines. Units, types and
 * functions are compared both ways: a declaration without a note and a note without a declaration
 * each give a line. No problem ends the reading, so one run can report many. Declared names must
 * match exactly, while letter case is ignored for a unit's display name and for the hints.
 */
#include "notes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "ini/ini.h"
#include "script/declarations.h"

namespace veyrune::script_api {

namespace {

using script::ConstantDecl;
using script::FunctionDecl;
using script::TypeDecl;
using script::UnitDecl;

// Strips only spaces and tabs. The result is a view into the caller's characters and is valid no
// longer than they are; blank text comes back empty, which the callers treat as a missing name or
// value.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view section) { return "[" + std::string(section) + "]"; }

// The fields of one section, each required to be there once and not empty;
// any other key is a typing error worth reporting.
class SectionReader {
 public:
  // Keeps references to both arguments, so they must outlive the reader. Repeated keys are
  // reported here, before the kind of the section is looked at, and so even for a section of an
  // unknown kind.
  SectionReader(const IniSection& section, std::vector<std::string>& problems)
      : section_(section), problems_(problems) {
    for (const IniEntry& entry : section.entries()) {
      if (entry.shadowed) Report("has the key " + std::string(entry.key) + " twice");
    }
  }

  // Yields an empty string when the key is missing, so that parsing can go on. A key that is there
  // but empty was already reported by Optional and still has a value, so "about=" gives one
  // problem line, not two.
  std::string Required(std::string_view key) {
    std::optional<std::string> value = Optional(key);
    if (!value) Report("has no " + std::string(key) + "=");
    return value.value_or("");
  }

  std::optional<std::string> Optional(std::string_view key) {
    // Remembered before the lookup, so that asking for a key makes it a known one whether or not
    // the section has it. RejectOthers relies on this set.
    known_.emplace(key);
    const IniEntry* entry = section_.Find(key);
    if (entry == nullptr) return std::nullopt;
    std::string value(Trim(entry->Value()));
    // Optional means the key may be left out, not left blank: "variables=" with nothing behind it
    // is a problem too.
    if (value.empty()) Report("has an empty " + std::string(key) + "=");
    return value;
  }

  // Call after the fields were read: reports the keys nobody asked for.
  void RejectOthers() {
    for (const IniEntry& entry : section_.entries()) {
      // Compares with the INI reader's own name rule instead of looking the key up in the set,
      // which would demand the exact spelling.
      const bool known = std::any_of(known_.begin(), known_.end(),
                                     [&](const std::string& key) { return IniNamesEqual(key, entry.key); });
      if (!known) Report("has an unknown key " + std::string(entry.key));
    }
  }

 private:
  void Report(const std::string& what) { problems_.push_back(Quoted(section_.name()) + " " + what); }

  const IniSection& section_;
  std::vector<std::string>& problems_;
  // The keys asked for so far, filled by Optional and read by RejectOthers.
  std::set<std::string> known_;
};

// Reads the sections into `reading.notes`, reporting what the text itself
// gets wrong.
void ParseSections(std::string_view ini_text, NotesReading& reading) {
  // The section names below are views, so the document has to live until the loop ends. What goes
  // into the notes and problems is copied into strings and does not depend on it.
  const IniDocument document = IniDocument::Parse(ini_text);
  std::vector<std::string>& problems = reading.problems;
  Notes& notes = reading.notes;
  std::set<std::string, std::less<>> headings;
  for (size_t k = 0; k < document.SectionCount(); ++k) {
    const IniSection section = document.Section(k);
    const std::string_view header = section.name();
    // The whole header is compared, so [unit A] and [type A] can stand side by side. A repeated
    // section is skipped unread, and the first one keeps its place in the notes.
    if (!headings.emplace(header).second) {
      problems.push_back(Quoted(header) + " appears twice");
      continue;
    }
    // Splits at the first space: "function Foo" gives the kind "function" and the name "Foo".
    // Without a space the kind is the whole header and the name is empty, which is refused below.
    const size_t blank = header.find(' ');
    const std::string_view kind = header.substr(0, blank);
    const std::string_view name = blank == std::string_view::npos ? "" : Trim(header.substr(blank + 1));
    if (name.empty()) {
      problems.push_back(Quoted(header) + " names nothing: write [" + std::string(kind) + " NAME]");
      continue;
    }
    SectionReader fields(section, problems);
    if (kind == "unit") {
      // The note is stored even when a field is missing. The checks then find it by name and do
      // not also report the unit as having no note.
      UnitNote unit;
      unit.name = fields.Required("name");
      unit.about = fields.Required("about");
      unit.variables = fields.Optional("variables").value_or("");
      notes.units.emplace(name, std::move(unit));
    } else if (kind == "type") {
      notes.types.emplace(name, fields.Required("about"));
    } else if (kind == "constants") {
      // The braces evaluate their parts from left to right, so a missing first= is reported before
      // a missing about=.
      ConstantGroupNote group{std::string(name), fields.Required("first"), fields.Required("about")};
      notes.constant_groups.push_back(std::move(group));
    } else if (kind == "function") {
      FunctionNote function;
      function.does = fields.Required("does");
      function.fails = fields.Required("fails");
      notes.functions.emplace(name, std::move(function));
    } else {
      problems.push_back(Quoted(header) + " is of no known kind: unit, type, constants or function");
      continue;
    }
    // Has to come after the branch has read its fields: a key not yet asked for would be reported
    // as unknown.
    fields.RejectOthers();
  }
}

// The declared name that a note's name misses only by letter case, for a
// hint in the problem line.
template <class Names>
std::string CaseHint(std::string_view name, const Names& declared) {
  // The callers come here only after an exact search has failed, so a match found here differs in
  // letter case alone. With "foo" noted and "Foo" declared, the problem line ends in "(it is
  // declared as Foo)".
  for (std::string_view candidate : declared) {
    if (script::EqualsIgnoringCase(candidate, name)) return " (it is declared as " + std::string(candidate) + ")";
  }
  return "";
}

void CheckUnits(NotesReading& reading) {
  // Collected in full by the first loop, because the hints in the second loop search every
  // declared name.
  std::vector<std::string_view> declared;
  for (const UnitDecl& unit : script::Units()) {
    declared.push_back(unit.name);
    auto note = reading.notes.units.find(unit.name);
    if (note == reading.notes.units.end()) {
      reading.problems.push_back("no note for unit " + std::string(unit.name) + ": add [unit " +
                                 std::string(unit.name) + "]");
      continue;
    }
    // The map key is the declared spelling and the name field is the one shown to readers; they
    // may differ in letter case only. A missing name= was stored as an empty string and fails here
    // as well.
    if (!script::EqualsIgnoringCase(note->second.name, unit.name)) {
      reading.problems.push_back("[unit " + std::string(unit.name) + "] gives the name " + note->second.name +
                                 ", which is not the unit's name in another letter case");
    }
    // The variables note and the declared variables must both be there or both be absent. An empty
    // variables= counts as absent.
    if (unit.variables.empty() && !note->second.variables.empty()) {
      reading.problems.push_back("[unit " + std::string(unit.name) + "] has variables=, but the unit declares none");
    }
    if (!unit.variables.empty() && note->second.variables.empty()) {
      reading.problems.push_back("[unit " + std::string(unit.name) + "] has no variables= for its variables");
    }
  }
  for (const auto& [name, note] : reading.notes.units) {
    // Finding a unit is not enough: its declared name must also equal the note's exactly, since
    // the first loop looks notes up by that spelling.
    if (script::FindUnit(name) == nullptr || script::FindUnit(name)->name != name) {
      reading.problems.push_back("[unit " + name + "] names no declared unit" + CaseHint(name, declared));
    }
  }
}

// The first loop gathers the type names of all units while looking for missing notes; the second
// then finds notes that match none of them.
void CheckTypes(NotesReading& reading) {
  std::vector<std::string_view> declared;
  for (const UnitDecl& unit : script::Units()) {
    for (const TypeDecl& type : unit.types) {
      declared.push_back(type.name);
      if (!reading.notes.types.contains(type.name)) {
        reading.problems.push_back("no note for type " + std::string(type.name) + " (unit " +
                                   std::string(unit.name) + "): add [type " + std::string(type.name) + "]");
      }
    }
  }
  for (const auto& [name, note] : reading.notes.types) {
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) {
      reading.problems.push_back("[type " + name + "] names no declared type" + CaseHint(name, declared));
    }
  }
}

// Every group starts at a declared constant, later than the one before it,
// and the first declared constant starts a group, so that each constant
// falls into exactly one group.
void CheckConstantGroups(NotesReading& reading) {
  // One list over all units in declaration order, so that an index in it tells which of two
  // constants comes first, even across units.
  std::vector<std::string_view> declared;
  for (const UnitDecl& unit : script::Units()) {
    for (const ConstantDecl& constant : unit.constants) declared.push_back(constant.name);
  }
  // Index of the last group start that was found; empty until there is one. A group with an
  // unknown start leaves it as it was.
  std::optional<size_t> previous;
  for (const ConstantGroupNote& group : reading.notes.constant_groups) {
    const auto at = std::find(declared.begin(), declared.end(), group.first);
    if (at == declared.end()) {
      reading.problems.push_back("[constants " + group.heading + "] starts at " + group.first +
                                 ", which is no declared constant" + CaseHint(group.first, declared));
      continue;
    }
    const auto position = static_cast<size_t>(at - declared.begin());
    // Equal positions are refused too, as the earlier group would then hold no constants. With
    // starts at 0, 5, 3 and 4 only the third group is reported: the index moves on to 3, and 4
    // comes after it.
    if (previous && position <= *previous) {
      reading.problems.push_back("[constants " + group.heading + "] starts at " + group.first +
                                 ", which is not after the first constant of the group before it");
    }
    previous = position;
  }
  // Constants before the first group start would belong to no group. With no constants declared
  // there is nothing to cover, and front() must not be called on the empty list.
  if (!declared.empty()) {
    const bool first_is_grouped =
        std::any_of(reading.notes.constant_groups.begin(), reading.notes.constant_groups.end(),
                    [&](const ConstantGroupNote& group) { return group.first == declared.front(); });
    if (!first_is_grouped) {
      reading.problems.push_back("no constant group starts at the first constant, " + std::string(declared.front()));
    }
  }
}

void CheckFunctions(NotesReading& reading) {
  std::vector<std::string_view> declared;
  for (const UnitDecl& unit : script::Units()) {
    for (const FunctionDecl& function : unit.functions) {
      // The note is looked up under the name that script::FunctionName takes from the declaration,
      // and the same name goes into the list for the reverse check.
      const std::string_view name = script::FunctionName(function);
      declared.push_back(name);
      if (!reading.notes.functions.contains(name)) {
        reading.problems.push_back("no note for function " + std::string(name) + " (unit " +
                                   std::string(unit.name) + "): add [function " + std::string(name) + "]");
      }
    }
  }
  for (const auto& [name, note] : reading.notes.functions) {
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) {
      reading.problems.push_back("[function " + name + "] names no declared function" + CaseHint(name, declared));
    }
  }
}

}  // namespace

// Parsing comes first because the checks read the maps it fills. Problems are returned beside the
// notes rather than thrown, and the notes may be incomplete when there are any.
NotesReading ReadNotes(std::string_view ini_text) {
  NotesReading reading;
  ParseSections(ini_text, reading);
  CheckUnits(reading);
  CheckTypes(reading);
  CheckConstantGroups(reading);
  CheckFunctions(reading);
  return reading;
}

}  // namespace veyrune::script_api
