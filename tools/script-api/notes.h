#pragma once

// The notes the script API reference is written from, beside the
// declaration table: one line of what each function does and one of what it
// returns or does when it cannot, a line for each unit and type, and a note
// for each group of script constants. They live in docs/script-api/notes.ini
// (the format is described at its top) and are read here against the table,
// so that a function declared without a note, or a note left behind by a
// function that is gone, is found before any page is written.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::script_api {

struct UnitNote {
  std::string name;       // as scripts write it in their uses clause
  std::string about;      // what the unit brings
  std::string variables;  // the note on its global variables, if it has any
};

// A group of constants as the constants table's comments group them: it
// runs from `first` up to the next group's first constant.
struct ConstantGroupNote {
  std::string heading;
  std::string first;
  std::string about;
};

struct FunctionNote {
  std::string does;
  std::string fails;  // what it returns or does when it cannot
};

struct Notes {
  std::map<std::string, UnitNote, std::less<>> units;  // by the declared (upper-case) unit name
  std::map<std::string, std::string, std::less<>> types;
  std::vector<ConstantGroupNote> constant_groups;  // in the order of the notes
  std::map<std::string, FunctionNote, std::less<>> functions;
};

// The notes of an INI text and every problem found in them: a note of an
// unknown kind, repeated or missing a field, and any mismatch with the
// declaration table (a declared unit, type or function without a note, a
// note naming nothing declared, constant groups that do not start at
// declared constants in declaration order). The page may be written only
// when `problems` is empty.
struct NotesReading {
  Notes notes;
  std::vector<std::string> problems;
};
NotesReading ReadNotes(std::string_view ini_text);

}  // namespace veyrune::script_api
