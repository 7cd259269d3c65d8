// The script API reference: the committed docs/script-api.md is the page
// that the declaration table and docs/script-api/notes.ini give, and the
// generator refuses notes that do not match the table, so the reference can
// never drift from what scripts can call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "markdown.h"
#include "notes.h"
#include "script/declarations.h"
#include "support/temp_dir.h"

namespace veyrune::script_api {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Falls back to the current directory when VEYRUNE_SOURCE_DIR is unset, so without the variable
// the tests find the docs only when they are started from the source root.
std::filesystem::path SourceDir() {
  const char* root = std::getenv("VEYRUNE_SOURCE_DIR");
  return root != nullptr ? root : ".";
}

std::string ReadSource(const std::string& relative) { return ReadWholeFile(SourceDir() / relative); }

// Read on first use and kept for the whole process. The tests share this one text, so the edits
// further down return changed copies and leave it as it is.
const std::string& NotesText() {
  static const std::string text = ReadSource("docs/script-api/notes.ini");
  return text;
}

const std::string kUpdateHint = "run tools/update-script-api.sh";

// Splits at each newline and adds no empty line for a final one: "a\n\nb\n" gives "a", "" and "b".
// Two texts that differ in nothing but the final newline therefore give equal lists.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then lands past the end and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Where two pages part, for a failure message that can be acted on.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> a = Lines(expected);
  const std::vector<std::string> b = Lines(actual);
  // Goes on to the end of the longer page, so that a page cut short is reported at its first
  // missing line.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "(end of page)";
    const std::string right = i < b.size() ? b[i] : "(end of page)";
    if (left != right) {
      return "line " + std::to_string(i + 1) + ": generated \"" + left + "\", committed \"" + right + "\"";
    }
  }
  // Equal line lists leave the final newline as the one possible difference; a stray carriage
  // return stays inside its line and is reported by the loop.
  return "the line ends differ";
}

TEST(ScriptApiNotes, CoverEveryDeclarationAndNothingElse) {
  EXPECT_THAT(ReadNotes(NotesText()).problems, IsEmpty());
}

TEST(ScriptApiPage, CommittedPageIsTheGeneratedOne) {
  const NotesReading reading = ReadNotes(NotesText());
  // Stops here on bad notes, so that their problems are not reported a second time as an outdated
  // page.
  ASSERT_THAT(reading.problems, IsEmpty());
  const std::string generated = ScriptApiMarkdown(reading.notes);
  const std::string committed = ReadSource("docs/script-api.md");
  // Compared as a bool so that a failure does not print both whole pages; FirstDifference names
  // the one line to look at.
  EXPECT_TRUE(generated == committed) << "docs/script-api.md is out of date (" << FirstDifference(generated, committed)
                                      << "): " << kUpdateHint;
}

// Read from the committed page itself, so that a page edited by hand or
// written by an older generator is caught even before the comparison.
TEST(ScriptApiPage, HasOneEntryWithItsHeaderPerDeclaredFunction) {
  const std::string page = ReadSource("docs/script-api.md");
  std::vector<std::string> entries;
  for (const std::string& line : Lines(page)) {
    if (line.starts_with(kFunctionHeading)) entries.push_back(line.substr(kFunctionHeading.size()));
  }
  size_t declared = 0;
  for (const script::UnitDecl& unit : script::Units()) {
    for (const script::FunctionDecl& function : unit.functions) {
      ++declared;
      const std::string name(script::FunctionName(function));
      EXPECT_THAT(entries, Contains(name)) << kUpdateHint;
      // Heading, blank line and code block are searched for as one piece, so a correct header that
      // stands under another function's heading does not pass.
      const std::string entry =
          std::string(kFunctionHeading) + name + "\n\n```pascal\n" + std::string(function.header) + "\n```\n";
      EXPECT_NE(page.find(entry), std::string::npos) << name << " is not shown with its header: " << kUpdateHint;
    }
  }
  // Contains alone would accept an entry that is repeated or left over from a removed function.
  // Either makes entries longer than the number of declared functions.
  EXPECT_EQ(entries.size(), declared) << kUpdateHint;
}

// The first constant after each comment of the constants table: where the
// table's own groups start.
std::vector<std::string> GroupStartsOfTheConstantsTable() {
  // Comments do not survive preprocessing, so the groups have to be read from the header's text
  // and not from the compiled table.
  const std::string header = ReadSource("src/script/declarations.h");
  const size_t start = header.find("#define VEYRUNE_SCRIPT_CONSTANTS");
  if (start == std::string::npos) throw std::runtime_error("no constants table in declarations.h");
  std::vector<std::string> starts;
  // Set by a comment and cleared by the next constant, so a comment of several lines still starts
  // one group, and a constant with no comment before it starts none.
  bool after_comment = false;
  for (const std::string& line : Lines(header.substr(start))) {
    // Tested before the constants, so that a comment on the same line as a constant already counts
    // for that constant.
    if (line.find("/*") != std::string::npos) after_comment = true;
    for (const std::string call : {"CODE(", "DECLARED_ONLY("}) {
      const size_t at = line.find(call);
      if (at == std::string::npos) continue;
      const size_t name = at + call.size();
      // The name ends at the first comma or closing parenthesis: a line holding CODE(ABC, 1) gives
      // ABC.
      if (after_comment) starts.push_back(line.substr(name, line.find_first_of(",)", name) - name));
      after_comment = false;
    }
    // The macro lasts as long as its lines end in a backslash. The check comes last in the loop so
    // that the table's final line, which has none, is still read.
    if (line.empty() || line.back() != '\\') break;
  }
  return starts;
}

TEST(ScriptApiNotes, ConstantGroupsAreTheGroupsOfTheConstantsTable) {
  const std::vector<std::string> table = GroupStartsOfTheConstantsTable();
  // Had the search found no groups, an empty list could match empty notes and the comparison would
  // prove nothing.
  ASSERT_FALSE(table.empty());
  std::vector<std::string> notes;
  for (const ConstantGroupNote& group : ReadNotes(NotesText()).notes.constant_groups) notes.push_back(group.first);
  EXPECT_EQ(notes, table) << "each comment of VEYRUNE_SCRIPT_CONSTANTS starts one [constants ...] note";
}

// --- Notes that do not match the declarations ------------------------------------

// The notes text with one section (up to the next section) taken out.
std::string Without(const std::string& text, const std::string& header) {
  // A header that is not there throws, so a case whose section was renamed in the notes fails
  // instead of quietly testing unedited text.
  const size_t start = text.find(header + "\n");
  if (start == std::string::npos) throw std::invalid_argument("the notes have no " + header);
  // A section ends where a line begins with a bracket. Taking [a] out of "[a]\nx=1\n[b]\ny=2"
  // finds that newline at 7 and keeps the text from 8 on, "[b]\ny=2"; the last section is cut to
  // the end of the text.
  const size_t end = text.find("\n[", start);
  return text.substr(0, start) + (end == std::string::npos ? "" : text.substr(end + 1));
}

// Changes the first occurrence only, so the text to replace must be long enough to point at one
// place, such as a section header together with its first key. Like Without, it throws when the
// text is not found.
std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("the notes have no " + from);
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// The edit takes the valid notes and returns a broken copy; the problem is matched as a part of
// one line of what ReadNotes then reports.
struct MismatchCase {
  std::string what;
  std::function<std::string(const std::string&)> edit;
  std::string problem;  // a part of the problem line
};

TEST(ScriptApiNotes, EveryMismatchIsNamed) {
  // Each edit starts from the committed notes, so the sections and keys named here have to exist
  // there. The edit for an empty about= puts "about=" and a new "x=" before the old value, which
  // thereby becomes the value of x.
  const MismatchCase cases[] = {
      {"a function without a note", [](auto& t) { return Without(t, "[function GetSubString]"); },
       "no note for function GetSubString (unit BASIC)"},
      {"a note of a function that is not declared",
       [](auto& t) { return t + "\n[function GetSubStrings]\ndoes=x\nfails=y\n"; },
       "[function GetSubStrings] names no declared function"},
      {"a note whose name differs in letter case",
       [](auto& t) { return Replaced(t, "[function GetSubString]", "[function Getsubstring]"); },
       "[function Getsubstring] names no declared function (it is declared as GetSubString)"},
      {"a note given twice", [](auto& t) { return t + "\n[function QueryIP]\ndoes=x\nfails=y\n"; },
       "[function QueryIP] appears twice"},
      {"a misspelt field, so that one is missing",
       [](auto& t) { return Replaced(t, "[function QueryIP]\ndoes=", "[function QueryIP]\ndoez="); },
       "[function QueryIP] has no does="},
      {"an unknown key", [](auto& t) { return Replaced(t, "[function QueryIP]\n", "[function QueryIP]\nreturns=x\n"); },
       "[function QueryIP] has an unknown key returns"},
      {"a key given twice", [](auto& t) { return Replaced(t, "[function QueryIP]\n", "[function QueryIP]\nfails=x\n"); },
       "[function QueryIP] has the key fails twice"},
      {"an empty line", [](auto& t) { return Replaced(t, "[type DWORD]\nabout=", "[type DWORD]\nabout=\nx="); },
       "[type DWORD] has an empty about="},
      {"a section of no known kind", [](auto& t) { return t + "\n[procedure ScriptSleep]\ndoes=x\n"; },
       "[procedure ScriptSleep] is of no known kind"},
      {"a type without a note", [](auto& t) { return Without(t, "[type TEvent]"); },
       "no note for type TEvent (unit VREL)"},
      {"a note of a type that is not declared", [](auto& t) { return t + "\n[type TPoint]\nabout=x\n"; },
       "[type TPoint] names no declared type"},
      {"a unit without a note", [](auto& t) { return Without(t, "[unit HTTP]"); }, "no note for unit HTTP"},
      {"a unit note with the wrong name", [](auto& t) { return Replaced(t, "name=PrimitiveVrel", "name=Primitive"); },
       "[unit PRIMITIVEVREL] gives the name Primitive"},
      {"variables of a unit that has none",
       [](auto& t) { return Replaced(t, "[unit BASIC]\n", "[unit BASIC]\nvariables=x\n"); },
       "[unit BASIC] has variables=, but the unit declares none"},
      {"a constant group at no declared constant",
       [](auto& t) { return Replaced(t, "first=ETWALKEDON", "first=ETWALKED"); },
       "starts at ETWALKED, which is no declared constant"},
      {"constant groups out of order", [](auto& t) { return Replaced(t, "first=SMALE", "first=DFALL"); },
       "[constants Sexes] starts at DFALL, which is not after the first constant of the group before it"},
      {"no group at the first constant", [](auto& t) { return Replaced(t, "first=OTNONE", "first=OTALL"); },
       "no constant group starts at the first constant, OTNONE"},
  };
  for (const MismatchCase& c : cases) {
    // One edit can cause several problems: changing the letter case of a name also leaves the
    // declared function without its note. So the expected line must be among the problems, not the
    // only one.
    EXPECT_THAT(ReadNotes(c.edit(NotesText())).problems, Contains(HasSubstr(c.problem))) << c.what;
  }
}

// --- The program the build runs ------------------------------------------------

struct ToolRun {
  // Stays -1 unless the command exited normally, so it cannot be taken for an exit code.
  int status = -1;
  std::string errors;
};

// Runs the tool through the shell, with its error output sent to a file in a directory of its own,
// apart from the page. Single quotes let the paths hold spaces, but a path must not hold a single
// quote itself.
ToolRun RunTool(const std::filesystem::path& notes, const std::filesystem::path& output) {
  testing::TempDir scratch;
  const std::filesystem::path errors = scratch.path() / "errors.txt";
  const std::string command = std::string("'") + VEYRUNE_SCRIPT_API_TOOL + "' '" + notes.string() + "' '" +
                              output.string() + "' 2> '" + errors.string() + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  // std::system gives a wait status and not the exit code, so the code has to be taken out with
  // the macros before it can be compared with 0 or 1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.errors = ReadWholeFile(errors);
  return run;
}

TEST(ScriptApiTool, WritesThePageOfTheNotes) {
  testing::TempDir dir;
  // Nothing here creates the docs directory below the temporary one, so the tool has to make it.
  const std::filesystem::path output = dir.path() / "docs" / "script-api.md";
  const ToolRun run = RunTool(SourceDir() / "docs/script-api/notes.ini", output);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(ReadWholeFile(output) == ScriptApiMarkdown(ReadNotes(NotesText()).notes));
}

TEST(ScriptApiTool, FailsNamingEachMismatchAndWritesNothing) {
  testing::TempDir dir;
  const std::filesystem::path notes = dir.path() / "notes.ini";
  // Two separate mismatches, one note missing and one too many, show that the tool goes on after
  // the first problem and names both in one run.
  std::string text = Without(NotesText(), "[function PrimitiveKick]");
  text += "\n[function PrimitiveKickAll]\ndoes=x\nfails=y\n";
  ReplaceFileContent(notes, text);
  const std::filesystem::path output = dir.path() / "script-api.md";
  const ToolRun run = RunTool(notes, output);
  EXPECT_EQ(run.status, 1);
  // The unit in parentheses after the name keeps this from matching a message about
  // PrimitiveKickAll.
  EXPECT_THAT(run.errors, HasSubstr("no note for function PrimitiveKick (unit PRIMITIVEVREL)"));
  EXPECT_THAT(run.errors, HasSubstr("[function PrimitiveKickAll] names no declared function"));
  // A page left behind by a failed run could be taken for a current one by the next build.
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace veyrune::script_api
