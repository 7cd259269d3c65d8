/*
 * Checks how script files are found, read, joined with a global text and compiled, and how an
 * error position in the joined text is turned back into a place in the author's file. The first
 * tests call the helpers for listing, reading, inserting and mapping directly. The later ones
 * write script files into a temporary shard, run CompileAllScripts over it and compare the logged
 * lines, the last editor request and the catalogues. Expected error wording comes from compiling
 * the same text with the engine itself, so each such test has to rebuild the joined text exactly
 * up to the error.
 */
#include "script/compilation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "script/declarations.h"
#include "script_shard.h"

namespace veyrune::script {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine's own text of the first message for a compiled text, so that
// the tests check where the host puts things, not the engine's wording.
std::string EngineMessage(const std::string& compiled, size_t index = 0) {
  // The compiler gets the same DeclareUnit callback as the declarations under test, so uses
  // clauses resolve to the script units.
  pascal::Compiler compiler(DeclareUnit);
  // The text must fail to compile, otherwise there is no message to fetch.
  EXPECT_FALSE(compiler.Compile(compiled));
  return compiler.messages().at(index).FullText();
}

TEST(InsertGlobalTextTest, LandsBeforeTheFirstDeclarationKeyword) {
  struct Case {
    std::string source;
    size_t offset;  // where the global text goes
  };
  // The first "begin" is at 25: 12 characters of uses clause and 13 of "procedure P; ". That is
  // the begin of P, not the main one.
  const std::string procedure_first = "uses Basic; procedure P; begin end; begin P; end.";
  // An offset of 12 is the length of "uses Basic; ". In the comment case the four keywords are
  // skipped and Begin is found at 48, just after the line break that ends the // comment.
  const Case cases[] = {
      // `procedure` is no insertion point: the text goes inside P, before its begin.
      {procedure_first, procedure_first.find("begin")},
      {"uses Basic; VAR x: Integer; begin end.", 12},
      {"uses Basic; Const C = 1; begin end.", 12},
      {"uses Basic; type T = Integer; begin end.", 12},
      {"uses Basic; function F: Integer; begin end; begin end.", 12},
      // Keywords in comments and strings do not count; any letter case does.
      {"uses X; 'var' { const } (* type *) // function\r\nBegin end.", 48},
      // A keyword at the very start is inserted before, never inside.
      {"var x: Integer; begin end.", 0},
  };
  for (const Case& c : cases) {
    Insertion insertion = InsertGlobalText(c.source, "<G>");
    EXPECT_EQ(insertion.offset, static_cast<int64_t>(c.offset)) << c.source;
    // Apart from the inserted text the source must stay as it was, with nothing lost or replaced
    // at the seam.
    EXPECT_EQ(insertion.source, c.source.substr(0, c.offset) + "<G>" + c.source.substr(c.offset)) << c.source;
  }
}

TEST(InsertGlobalTextTest, AppendsWhenNoKeywordIsFound) {
  // The source is 24 characters long, so the text is appended at index 24 while the reported
  // offset is 25.
  Insertion insertion = InsertGlobalText("uses Basic; procedure P;", "<G>");
  EXPECT_EQ(insertion.source, "uses Basic; procedure P;<G>");
  EXPECT_EQ(insertion.offset, 25);  // one past the end
}

TEST(MapToFileTest, PositionsAfterTheInsertionLoseTheGlobalLength) {
  // The arguments are the position, the insertion offset and the length inserted. 11 lies before
  // 12 and stays; 50 loses the 30 inserted characters and becomes 20.
  EXPECT_EQ(MapToFile(11, 12, 30), 11);
  EXPECT_EQ(MapToFile(50, 12, 30), 20);
  EXPECT_EQ(MapToFile(19, 12, 30), -11);  // inside the global text
}

TEST(ScriptFilesTest, PasInAnyCaseSortedByName) {
  script::testing::ScriptShard shard;
  for (const char* name : {"b.pas", "Guard.PAS", "a.Pas", "notes.txt", "x.pascal", "pas", "c.pas.bak"}) {
    shard.Write(std::string("scripts/npc/") + name, "begin end.");
  }
  // A folder whose name ends in .pas must not be listed as a script.
  std::filesystem::create_directories(shard.home() / "scripts/npc/folder.pas");
  std::vector<std::string> names;
  for (const auto& path : ListScriptFiles(shard.home() / "scripts/npc")) names.push_back(path.filename().string());
  // The order is by character code, so the capital G comes before the small a.
  EXPECT_THAT(names, ElementsAre("Guard.PAS", "a.Pas", "b.pas"));
  // A folder that does not exist gives an empty list and not an error.
  EXPECT_THAT(ListScriptFiles(shard.home() / "scripts/none"), IsEmpty());
}

TEST(ReadScriptLinesTest, AnyLineBreakAndNoEmptyLastLine) {
  script::testing::ScriptShard shard;
  shard.Write("a.pas", "one\r\ntwo\nthree\rfour\n");
  // All three kinds of line break split lines, and the break at the end of the file does not add
  // an empty fifth line.
  EXPECT_THAT(*ReadScriptLines(shard.home() / "a.pas"), ElementsAre("one", "two", "three", "four"));
  // Joining ends every line with CR LF, the last one too, whatever breaks the file had.
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  // No value means the file could not be read, which keeps it apart from an empty file.
  EXPECT_FALSE(ReadScriptLines(shard.home() / "missing.pas").has_value());
}

TEST(PositionInScriptFileTest, CountsLinesEndedByCrLf) {
  script::testing::ScriptShard shard;
  // The file's own breaks do not matter: offsets count two per line end.
  shard.Write("a.pas", "ab\ncd\r\n\nxyz");
  struct Case {
    int64_t offset, line, column;
  };
  // With two per break, "ab" takes 0 and 1, its break 2 and 3, "cd" 4 and 5, the empty line starts
  // at 8 and "xyz" at 10. Offset 3 falls inside a break and is held at the end of its line. 99 is
  // held just after the last character, and -3 at the first.
  for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 2}, Case{2, 1, 3}, Case{3, 1, 3}, Case{4, 2, 1}, Case{5, 2, 2},
                        Case{8, 3, 1}, Case{10, 4, 1}, Case{12, 4, 3}, Case{99, 4, 4}, Case{-3, 1, 1}}) {
    auto position = PositionInScriptFile(shard.home() / "a.pas", c.offset);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->line, c.line) << c.offset;
    EXPECT_EQ(position->column, c.column) << c.offset;
  }
  EXPECT_FALSE(PositionInScriptFile(shard.home() / "none.pas", 0).has_value());
}

// Runs the whole compilation over a temporary shard; the shard keeps the log lines and the editor
// request, the catalogues receive the programs.
class CompileAllTest : public ::testing::Test {
 protected:
  bool Compile() { return CompileAllScripts(shard_.home(), catalogues_); }
  // The text already ends in a separator, so the tests append "scripts/..." directly.
  std::string Home() const { return shard_.home_text(); }
  std::string PathOf(const std::string& relative) const { return (shard_.home() / relative).string(); }

  script::testing::ScriptShard shard_;
  ScriptCatalogues catalogues_;
};

TEST_F(CompileAllTest, CompilesEveryKindInOrderAndKeepsTheFileCase) {
  shard_.Write("scripts/cmd/hello.pas", "begin end.");
  shard_.Write("scripts/misc/onstart.pas", "begin end.");
  shard_.Write("scripts/npc/Guard.pas", "begin end.");
  shard_.Write("scripts/item/guard.pas", "begin end.");
  // A folder with no script file in it logs nothing and leaves its catalogue empty.
  shard_.Write("scripts/skill/.keep", "");
  ASSERT_TRUE(Compile());
  // The kinds come in a fixed order, npc, item, misc, cmd here, and not in the order the files
  // were written above.
  EXPECT_THAT(shard_.Lines(), ElementsAre("Loading " + Home() + "scripts/npc/Guard.pas...done.",
                                          "Compiling " + Home() + "scripts/npc/Guard.pas...done.",
                                          "Loading " + Home() + "scripts/item/guard.pas...done.",
                                          "Compiling " + Home() + "scripts/item/guard.pas...done.",
                                          "Loading " + Home() + "scripts/misc/onstart.pas...done.",
                                          "Compiling " + Home() + "scripts/misc/onstart.pas...done.",
                                          "Loading " + Home() + "scripts/cmd/hello.pas...done.",
                                          "Compiling " + Home() + "scripts/cmd/hello.pas...done."));
  // Names keep the case of the file and are looked up exactly. Each kind has its own names, so
  // Guard and guard do not clash.
  EXPECT_NE(catalogues_.Find(ScriptKind::kNpc, "Guard"), nullptr);
  EXPECT_EQ(catalogues_.Find(ScriptKind::kNpc, "guard"), nullptr);
  EXPECT_NE(catalogues_.Find(ScriptKind::kItem, "guard"), nullptr);
  EXPECT_THAT(catalogues_.Of(ScriptKind::kSkill), IsEmpty());
}

TEST_F(CompileAllTest, GlobalErrorIsReportedAtItsOffsetInTheFileAndStopsEverything) {
  shard_.Write("scripts/global.pas", "  x := 1;");
  shard_.Write("scripts/npc/a.pas", "begin end.");
  EXPECT_FALSE(Compile());
  // The engine places the error at 35 in the checked text: 2 in the file.
  const std::string message = EngineMessage("uses Basic, Vrel, PrimitiveVrel;   x := 1;\r\n begin end.");
  // The uses clause and a space take 33 characters, so 35 maps to 2. There is no Loading line for
  // a.pas, since a broken global file ends the work before the first script.
  EXPECT_THAT(shard_.Lines(), ElementsAre("Loading " + Home() + "scripts/global.pas...done.",
                                          "Checking " + Home() + "scripts/global.pas...",
                                          "An error occured: " + message + " (2).", "...failed."));
  EXPECT_EQ(shard_.LastEditorRequest(), std::make_pair(PathOf("scripts/global.pas"), 2));
}

TEST_F(CompileAllTest, GlobalTextJoinsEveryScriptAndOffsetsMapBack) {
  shard_.Write("scripts/global.pas", "var Shared: Integer;\r\nprocedure Bump;\r\nbegin Shared := Shared + 1; end;");
  shard_.Write("scripts/misc/uses_global.pas", "uses Basic;\r\nbegin\r\n  Bump;\r\nend.");
  // The name sorts after uses_global.pas, so the working script is compiled and logged first.
  shard_.Write("scripts/misc/zz_broken.pas", "uses Basic;\r\nbegin\r\n  Nope;\r\nend.");
  EXPECT_FALSE(Compile());
  // The global lines are joined with CR LF and followed by one space, 74 characters in all. The
  // engine therefore finds Nope at 96, and 96 minus 74 gives 22 in the file.
  const std::string global = "var Shared: Integer;\r\nprocedure Bump;\r\nbegin Shared := Shared + 1; end;\r\n ";
  const std::string message = EngineMessage("uses Basic;\r\n" + global + "begin\r\n  Nope;\r\nend.");
  const std::vector<std::string> lines = shard_.Lines();
  // Without this check, size() - 2 could wrap around on a short log.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "A script compilation error occured: " + message + " (zz_broken (Miscellaneous), 22).");
  EXPECT_EQ(lines.back(), "...failed.");
  EXPECT_EQ(shard_.LastEditorRequest(), std::make_pair(PathOf("scripts/misc/zz_broken.pas"), 22));
  // Bump exists only in the global file, so this success shows that the text was joined in.
  EXPECT_EQ(lines[3], "Compiling " + Home() + "scripts/misc/uses_global.pas...done.");
}

TEST_F(CompileAllTest, WithoutGlobalFileOffsetsAreUnshifted) {
  shard_.Write("scripts/npc/guard.pas", "uses Basic;\r\nbegin\r\n  Foo;\r\nend.");
  EXPECT_FALSE(Compile());
  const std::string message = EngineMessage("uses Basic;\r\nbegin\r\n  Foo;\r\nend.");
  EXPECT_THAT(shard_.Lines(), ElementsAre("Loading " + Home() + "scripts/npc/guard.pas...done.",
                                          "Compiling " + Home() + "scripts/npc/guard.pas...",
                                          "A script compilation error occured: " + message + " (guard (NPC), 22).",
                                          "...failed."));
}

TEST(CompileReportTest, NpcReportsItsFirstMessageAndHttpEveryMessage) {
  // Foo stands at 22 and Bar at 30 in this text.
  const std::string two_errors = "uses Basic;\r\nbegin\r\n  Foo;\r\n  Bar;\r\nend.";
  struct Case {
    std::string folder;
    std::string label;
    size_t error_lines;
  };
  for (const Case& c : {Case{"npc", "NPC", 1}, Case{"http", "HTTP", 2}, Case{"cmd", "Command", 2}}) {
    // Every case gets a new shard, so its log starts empty.
    script::testing::ScriptShard shard;
    shard.Write("scripts/" + c.folder + "/page.pas", two_errors);
    ScriptCatalogues catalogues;
    EXPECT_FALSE(CompileAllScripts(shard.home(), catalogues));
    std::vector<std::string> expected = {"Loading " + shard.home_text() + "scripts/" + c.folder + "/page.pas...done.",
                                         "Compiling " + shard.home_text() + "scripts/" + c.folder + "/page.pas..."};
    expected.push_back("A script compilation error occured: " + EngineMessage(two_errors, 0) + " (page (" + c.label +
                       "), 22).");
    if (c.error_lines == 2) {
      expected.push_back("A script compilation error occured: " + EngineMessage(two_errors, 1) + " (page (" +
                         c.label + "), 30).");
    }
    expected.push_back("...failed.");
    EXPECT_EQ(shard.Lines(), expected) << c.label;
    // Each reported error sends the editor a request, so the last one wins: 30 where both are
    // reported, 22 where only the first is.
    EXPECT_EQ(shard.LastEditorRequest().second, c.error_lines == 2 ? 30 : 22) << c.label;
  }
}

TEST_F(CompileAllTest, ErrorInsideTheGlobalTextLogsNoErrorLine) {
  // The global file needs Vrel; a script that names only Basic fails on
  // the global text, a place that is not in the script's file.
  shard_.Write("scripts/global.pas", "var Target: TObjectReference;");
  // The global file passes its own check because that check names Vrel itself. Joined to this
  // script it fails, and the log goes straight from Compiling to failed.
  shard_.Write("scripts/npc/guard.pas", "uses Basic;\r\nbegin end.");
  EXPECT_FALSE(Compile());
  EXPECT_THAT(shard_.Lines(), ElementsAre("Loading " + Home() + "scripts/global.pas...done.",
                                          "Checking " + Home() + "scripts/global.pas...done.",
                                          "Loading " + Home() + "scripts/npc/guard.pas...done.",
                                          "Compiling " + Home() + "scripts/npc/guard.pas...", "...failed."));
}

TEST_F(CompileAllTest, UnknownUnitGivesTheHintAndStopsAtThatFile) {
  shard_.Write("scripts/npc/guard.pas", "uses Basic, Nope;\r\nbegin end.");
  shard_.Write("scripts/npc/later.pas", "begin end.");
  EXPECT_FALSE(Compile());
  EXPECT_THAT(shard_.Lines(),
              ElementsAre("Loading " + Home() + "scripts/npc/guard.pas...done.",
                          "Compiling " + Home() + "scripts/npc/guard.pas...",
                          "A script compilation error occured in script: guard (NPC). Try checking \"uses\"!",
                          "...failed."));
  // An unknown unit has no position to report, so the editor is sent to the start of the file.
  EXPECT_EQ(shard_.LastEditorRequest(), std::make_pair(PathOf("scripts/npc/guard.pas"), 0));
}

TEST_F(CompileAllTest, RunGlobalsAreFoundOnlyInScriptsThatUseVrel) {
  shard_.Write("scripts/misc/with.pas", "uses Basic, Vrel;\r\nbegin end.");
  shard_.Write("scripts/misc/without.pas", "uses Basic;\r\nbegin end.");
  ASSERT_TRUE(Compile());
  // These references point into the catalogue, so it must not change while they are used.
  const RunGlobals& with = catalogues_.Find(ScriptKind::kMisc, "with")->globals;
  const RunGlobals& without = catalogues_.Find(ScriptKind::kMisc, "without")->globals;
  for (const auto& slot : with.parameters) EXPECT_TRUE(slot.has_value());
  EXPECT_FALSE(without.parameters[0].has_value());
  EXPECT_THAT(without.constants, IsEmpty());
  // Every constant with a value, LSHIRT left out.
  size_t assigned = 0;
  // A constant without a value has nothing to assign before a run, so it is not counted.
  for (const ConstantDecl& constant : FindUnit("VREL")->constants) assigned += constant.value ? 1 : 0;
  EXPECT_EQ(with.constants.size(), assigned);
  // All of them are Integer globals of the program, so the preset a run
  // sets them from keeps every one.
  EXPECT_EQ(with.preset.size(), assigned);
  EXPECT_EQ(without.preset.size(), 0u);
}

}  // namespace
}  // namespace veyrune::script
