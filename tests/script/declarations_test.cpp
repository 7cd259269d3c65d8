/*
 * Pins the units, types, functions, variables and constants that scripts can name, so that a
 * change to the declaration tables that would break existing scripts is noticed. The tests read
 * the tables through Units, FindUnit and FindConstant. Small helpers take the function headers
 * apart as text, which lets the tests compare the types a header uses with the units that declare
 * them. The tests depend on the order of declarations as well as on their content: units,
 * functions and constants are all compared by position somewhere below.
 */
#include "script/declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::script {
namespace {

// Throws instead of returning null, so a missing unit fails the test with its name and the callers
// can use the result without checking.
const UnitDecl& Unit(std::string_view name) {
  const UnitDecl* unit = FindUnit(name);
  if (unit == nullptr) throw std::runtime_error("no unit " + std::string(name));
  return *unit;
}

std::string Upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// Strips spaces only and returns a view into the caller's text, so that text has to outlive the
// result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The type names a header mentions, parameters first, then the result. Good
// enough for the headers of our own units, which never nest parentheses.
std::vector<std::string> TypesNamed(const FunctionDecl& function) {
  std::string_view rest = function.header;
  const std::string_view name = FunctionName(function);
  // Cuts everything up to the end of the name, so the rest starts with the parameter list, the
  // colon of a result, or the closing semicolon.
  rest.remove_prefix(rest.find(name) + name.size());
  std::vector<std::string> types;
  if (!rest.empty() && rest.front() == '(') {
    const size_t close = rest.find(')');
    std::string_view params = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    while (!params.empty()) {
      const size_t semicolon = params.find(';');
      // The last group has no semicolon after it; substr then takes all that is left.
      std::string_view group = params.substr(0, semicolon);
      // Names that share a type give one entry. "(X, Y: Word; Z: ShortInt): TArrayOfWord;" yields
      // Word, ShortInt and TArrayOfWord.
      types.emplace_back(Trim(group.substr(group.find(':') + 1)));
      if (semicolon == std::string_view::npos) break;
      params.remove_prefix(semicolon + 1);
    }
  }
  // What is left of a procedure is only a semicolon, so it adds no result type.
  if (!rest.empty() && rest.front() == ':') {
    types.emplace_back(Trim(rest.substr(1, rest.find(';') - 1)));
  }
  return types;
}

TEST(ScriptUnits, AreTheFiveUnitsAScriptMayName) {
  std::vector<std::string_view> names;
  for (const UnitDecl& unit : Units()) names.push_back(unit.name);
  // The comparison covers the order too, not just the set of names.
  EXPECT_EQ(names, (std::vector<std::string_view>{"SYSTEM", "BASIC", "HTTP", "VREL",
                                                   "PRIMITIVEVREL"}));
}

// The exact numbers a unit must declare, except for constants, where only a lower bound is given
// and 0 means there must be none.
struct UnitCounts {
  std::string_view unit;
  size_t types;
  size_t functions;
  size_t variables;
  size_t constants_at_least;
};

TEST(ScriptUnits, BringTheirDeclaredNumberOfEachKind) {
  const UnitCounts cases[] = {
      {"SYSTEM", 0, 0, 0, 0},   {"BASIC", 7, 8, 0, 0}, {"HTTP", 0, 3, 0, 0},
      {"VREL", 3, 158, 5, 1}, {"PRIMITIVEVREL", 1, 129, 0, 0},
  };
  for (const UnitCounts& c : cases) {
    // Names the unit in any failure from this round of the loop.
    SCOPED_TRACE(c.unit);
    const UnitDecl& unit = Unit(c.unit);
    EXPECT_EQ(unit.types.size(), c.types);
    EXPECT_EQ(unit.functions.size(), c.functions);
    EXPECT_EQ(unit.variables.size(), c.variables);
    // A lower bound of 0 would accept any number, so zero is checked as strictly empty.
    if (c.constants_at_least == 0) {
      EXPECT_TRUE(unit.constants.empty());
    } else {
      EXPECT_GE(unit.constants.size(), c.constants_at_least);
    }
  }
}

TEST(ScriptUnits, VrelDeclaresTheFiveParametersAsStrings) {
  const UnitDecl& vrel = Unit("VREL");
  // Stops the test if the count is off, before the loop compares the names one by one.
  ASSERT_EQ(vrel.variables.size(), 5u);
  for (size_t i = 0; i < vrel.variables.size(); ++i) {
    // The names count from 1 while the index counts from 0.
    EXPECT_EQ(vrel.variables[i].name, "PARAMETER" + std::to_string(i + 1));
    EXPECT_EQ(vrel.variables[i].type, "String");
  }
}

// One spelling given to FindUnit and the table name it should lead to.
struct UnitLookup {
  std::string_view asked;
  const char* found;  // null: refused
};

TEST(ScriptUnits, FindUnitAcceptsTheFiveNamesInAnyCaseAndRefusesOthers) {
  // Case is ignored, but the whole name must match: prefixes, longer names and a trailing space
  // are refused, and so are common Pascal units that are not in the table.
  const UnitLookup cases[] = {
      {"SYSTEM", "SYSTEM"},
      {"BASIC", "BASIC"},
      {"HTTP", "HTTP"},
      {"VREL", "VREL"},
      {"PRIMITIVEVREL", "PRIMITIVEVREL"},
      {"basic", "BASIC"},
      {"PrimitiveVrel", "PRIMITIVEVREL"},
      {"vReL", "VREL"},
      {"", nullptr},
      {"BAS", nullptr},
      {"BASICS", nullptr},
      {"VREL ", nullptr},
      {"PRIMITIVE", nullptr},
      {"SYSUTILS", nullptr},
      {"CLASSES", nullptr},
  };
  const auto units = Units();
  for (const UnitLookup& c : cases) {
    SCOPED_TRACE(c.asked);
    const UnitDecl* unit = FindUnit(c.asked);
    if (c.found == nullptr) {
      EXPECT_EQ(unit, nullptr);
      // A refused name has no unit to look at further.
      continue;
    }
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->name, c.found);
    // The result must be an element of the shared table itself and not a copy. Code that compares
    // units by address, such as the borrowing test below, relies on this.
    EXPECT_TRUE(unit >= units.data() && unit < units.data() + units.size());
  }
}

TEST(ScriptFunctions, HeadersAreWellFormedAndBindingNamesUnique) {
  // One set for all units, so a name may not come back in another unit either. Binding names are
  // in upper case, so two names that differ only in case also clash.
  std::set<std::string> bindings;
  for (const UnitDecl& unit : Units()) {
    for (const FunctionDecl& function : unit.functions) {
      SCOPED_TRACE(function.header);
      const std::string_view header = function.header;
      const bool is_function = header.starts_with("function ");
      EXPECT_TRUE(is_function || header.starts_with("procedure "));
      EXPECT_TRUE(header.ends_with(";"));
      const std::string_view name = FunctionName(function);
      ASSERT_FALSE(name.empty());
      // A function has a result type after its name or parameter list; a
      // procedure has none.
      const std::string_view after_params =
          header.substr(header.find(')') == std::string_view::npos
                            ? header.find(name) + name.size()
                            : header.find(')') + 1);
      // For "function GetDate: Cardinal;" the text after the name starts with a colon; for
      // "procedure ShutDown;" it starts with a semicolon.
      EXPECT_EQ(after_params.starts_with(":"), is_function);
      EXPECT_TRUE(bindings.insert(BindingName(function)).second)
          << "registered twice: " << BindingName(function);
    }
  }
}

// One header expected at a fixed place in its unit.
struct HeaderCase {
  std::string_view unit;
  size_t position;  // 1-based, in declaration order
  std::string_view header;
};

TEST(ScriptFunctions, KeepTheirExactHeadersInOrder) {
  // The headers are compared character by character, including the double space in number 24 of
  // VREL. Numbers 158 and 129 are the last functions of their units, so they also fix where the
  // lists end.
  const HeaderCase cases[] = {
      {"BASIC", 1, "function GetSubString(MainString: String; SubStringNumber: Integer): String;"},
      {"BASIC", 6, "function GetDate: Cardinal;"},
      {"BASIC", 8, "function ScriptGetTickCount: Cardinal;"},
      {"HTTP", 1, "procedure WriteHTML(HTTPConnection: Cardinal; HTML: String);"},
      {"HTTP", 3, "function QueryIP(HTTPConnection: Cardinal): String;"},
      {"VREL", 1, "function GetObject(ObjectType: Integer; ID: Cardinal): TObjectReference;"},
      {"VREL", 5, "function GetObjectX(ObjectReference: TObjectReference): Word;"},
      {"VREL", 24,
       "function CheckObjectToCoordinatesDistance(ObjectReference:  TObjectReference; X, Y: "
       "Word; Z: ShortInt): Cardinal;"},
      {"VREL", 55, "procedure SetExperience(ObjectReference: TObjectReference; Experience: Cardinal);"},
      {"VREL", 138, "procedure ShutDown;"},
      {"VREL", 139,
       "procedure StartScript(ScriptType: Integer; ScriptName, Parameter1, Parameter2, Parameter3, "
       "Parameter4, Parameter5: String);"},
      {"VREL", 147, "function GetStaticsGraphics(X, Y: Word; Z: ShortInt): TArrayOfWord;"},
      {"VREL", 153, "procedure AddDWord(var Packet: TArrayOfByte; Value: DWord);"},
      {"VREL", 158, "function ObjectExists(ObjectReference: TObjectReference): Boolean;"},
      {"PRIMITIVEVREL", 1, "function PrimitiveGetObject(ObjectType: Integer; ID: Cardinal): Cardinal;"},
      {"PRIMITIVEVREL", 55,
       "procedure PrimitiveSetExperience(ObjectType: Integer; ObjectReference: Cardinal; "
       "Experience: Cardinal);"},
      {"PRIMITIVEVREL", 120, "function IsEquippedByObjectType(Item: Cardinal): Integer;"},
      {"PRIMITIVEVREL", 125, "procedure PrimitiveSendPacket(var Packet: TArrayOfByte; Player: Cardinal);"},
      {"PRIMITIVEVREL", 129,
       "function PrimitiveObjectExists(ObjectType: Integer; ObjectReference: Cardinal): Boolean;"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.header);
    const UnitDecl& unit = Unit(c.unit);
    // Keeps the index below inside the list; position counts from 1, hence the minus 1.
    ASSERT_LE(c.position, unit.functions.size());
    EXPECT_EQ(unit.functions[c.position - 1].header, c.header);
  }
}

TEST(ScriptFunctions, ExperienceIsCardinalInBothForms) {
  // Experience is a 32-bit field; any narrower parameter would cut it.
  for (std::string_view unit_name : {"VREL", "PRIMITIVEVREL"}) {
    for (const FunctionDecl& function : Unit(unit_name).functions) {
      // Selects by name, which catches both the plain and the Primitive forms of these functions.
      if (FunctionName(function).find("Experience") == std::string_view::npos) continue;
      SCOPED_TRACE(function.header);
      // Looks at all parameters and the result. For PrimitiveSetExperience these are Integer,
      // Cardinal and Cardinal.
      for (const std::string& type : TypesNamed(function)) {
        EXPECT_NE(type, "Word");
        EXPECT_NE(type, "Byte");
      }
    }
  }
}

struct NameCase {
  std::string_view header;
  std::string_view name;
  std::string_view binding;
};

TEST(ScriptFunctions, BindingNameIsTheIdentifierInUpperCase) {
  // The name ends at a bracket, colon, semicolon or space, and digits and underscores belong to
  // it. The last case has a space before its bracket to show this.
  const NameCase cases[] = {
      {"function GetObjectX(ObjectReference: TObjectReference): Word;", "GetObjectX", "GETOBJECTX"},
      {"function GetDate: Cardinal;", "GetDate", "GETDATE"},
      {"procedure ShutDown;", "ShutDown", "SHUTDOWN"},
      {"procedure AddDWord(var Packet: TArrayOfByte; Value: DWord);", "AddDWord", "ADDDWORD"},
      {"function PrimitiveGetNPCType(NPC: Cardinal): Cardinal;", "PrimitiveGetNPCType",
       "PRIMITIVEGETNPCTYPE"},
      {"function Get_2nd (X: Word): Word;", "Get_2nd", "GET_2ND"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.header);
    // A header is enough to build a declaration, because both names are derived from it.
    const FunctionDecl function{c.header};
    EXPECT_EQ(FunctionName(function), c.name);
    EXPECT_EQ(BindingName(function), c.binding);
  }
}

TEST(ScriptFunctions, EveryPrimitiveButOneHasAVrelTwin) {
  std::set<std::string_view> vrel;
  for (const FunctionDecl& function : Unit("VREL").functions) vrel.insert(FunctionName(function));
  std::set<std::string_view> twinned;
  std::vector<std::string_view> without_twin;
  for (const FunctionDecl& function : Unit("PRIMITIVEVREL").functions) {
    std::string_view name = FunctionName(function);
    // "Primitive" has 9 letters, so substr(9) leaves the name its VREL twin should have. The
    // prefix is tested first, so the cut is made only on names long enough for it.
    if (!name.starts_with("Primitive") || !vrel.contains(name.substr(9))) {
      without_twin.push_back(name);
      continue;
    }
    twinned.insert(name.substr(9));
  }
  EXPECT_EQ(without_twin, std::vector<std::string_view>{"IsEquippedByObjectType"});
  // 129 primitives less the one without a twin make 128 pairs, and 158 VREL functions less 128
  // leave 30 that exist only there.
  EXPECT_EQ(vrel.size() - twinned.size(), 30u);
}

bool IsBuiltIn(std::string_view type) {
  // Types that need no unit. DWORD is missing on purpose of the borrowing test: Basic declares it,
  // so a header that uses it counts as borrowing.
  static const std::set<std::string> kBuiltIns = {"INTEGER", "CARDINAL", "WORD",   "BYTE",
                                                  "SHORTINT", "STRING", "BOOLEAN", "EXTENDED"};
  return kBuiltIns.contains(Upper(type));
}

bool Declares(const UnitDecl& unit, std::string_view type) {
  // Case is ignored because headers write DWord where the type is declared as DWORD.
  return std::any_of(unit.types.begin(), unit.types.end(),
                     [&](const TypeDecl& t) { return Upper(t.name) == Upper(type); });
}

// The unit that declares a type, or null for the engine's own types.
const UnitDecl* DeclaringUnit(std::string_view type) {
  // Units are searched in table order and the first one that declares the type is returned.
  for (const UnitDecl& unit : Units()) {
    if (Declares(unit, type)) return &unit;
  }
  return nullptr;
}

// One unit's need for the types of another, with the function where it first shows.
struct Borrowing {
  std::string_view unit;
  std::string_view lender;
  std::string_view first;  // the first function that cannot be declared without the lender
};

// A header naming a type of another unit fails unless the script named that
// unit earlier in its uses clause, so these are the ordering rules of uses
// clauses: Basic before Vrel and PrimitiveVrel, and Vrel (for TEvent) before
// PrimitiveVrel.
TEST(ScriptTypes, UnitsBorrowOnlyTheseTypesFromEachOther) {
  // The order is that of the walk: by unit, then by function. PRIMITIVEVREL meets a VREL type
  // before it meets a BASIC type, so VREL comes first.
  const Borrowing expected[] = {
      {"VREL", "BASIC", "GetStaticsGraphics"},
      {"PRIMITIVEVREL", "VREL", "PrimitiveGetEvent"},
      {"PRIMITIVEVREL", "BASIC", "PrimitiveSendPacket"},
  };
  std::vector<Borrowing> found;
  for (const UnitDecl& unit : Units()) {
    for (const FunctionDecl& function : unit.functions) {
      for (const std::string& type : TypesNamed(function)) {
        SCOPED_TRACE(std::string(function.header) + " / " + type);
        if (IsBuiltIn(type)) continue;
        const UnitDecl* lender = DeclaringUnit(type);
        // A type that is neither built in nor declared, for example a misspelled one, stops the
        // test here with its name.
        ASSERT_NE(lender, nullptr) << "no unit declares " << type;
        if (lender == &unit) continue;
        // Only the first function for each pair of units is kept. AddDWord also needs BASIC, but
        // VREL and BASIC are already paired by GetStaticsGraphics, which comes earlier.
        const bool known = std::any_of(found.begin(), found.end(), [&](const Borrowing& b) {
          return b.unit == unit.name && b.lender == lender->name;
        });
        if (!known) found.push_back({unit.name, lender->name, FunctionName(function)});
      }
    }
  }
  // Both lists are indexed together below, so their sizes have to match first.
  ASSERT_EQ(found.size(), std::size(expected));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].unit, expected[i].unit);
    EXPECT_EQ(found[i].lender, expected[i].lender);
    EXPECT_EQ(found[i].first, expected[i].first);
  }
  const UnitDecl& basic = Unit("BASIC");
  for (std::string_view borrowed : {"TArrayOfByte", "TArrayOfWord", "DWORD"}) {
    EXPECT_TRUE(Declares(basic, borrowed)) << borrowed;
  }
}

TEST(ScriptTypes, UnitTypesNameOnlyEarlierOrBuiltInTypes) {
  for (const UnitDecl& unit : Units()) {
    for (size_t i = 0; i < unit.types.size(); ++i) {
      const std::string_view text = unit.types[i].text;
      SCOPED_TRACE(text);
      EXPECT_TRUE(text.ends_with(";"));
      // Only array types are checked for their element type; records are compared in full further
      // down.
      if (!text.starts_with("Array of ")) continue;
      // "Array of " is 9 characters and the closing semicolon one more. "Array of Byte;" has 14,
      // so 4 characters from index 9 give "Byte".
      const std::string_view element = text.substr(9, text.size() - 10);
      // Searches only the types declared before this one, so an array may not name itself or a
      // later type. The spelling has to match exactly here.
      const bool earlier =
          std::any_of(unit.types.begin(), unit.types.begin() + static_cast<std::ptrdiff_t>(i),
                      [&](const TypeDecl& t) { return t.name == element; });
      EXPECT_TRUE(IsBuiltIn(element) || earlier);
    }
  }
  // Comparing the whole text fixes the names, types and order of the record fields.
  EXPECT_EQ(Unit("VREL").types[0].text, "record pobjref: Cardinal; objtype: Integer; end;");
  EXPECT_EQ(Unit("VREL").types[2].text,
            "record evtype, intval: Integer; strval: String; cardval: Cardinal; end;");
  EXPECT_EQ(Unit("PRIMITIVEVREL").types[0].name, "TPrimitiveObjectArray");
}

TEST(ScriptConstants, NamesAreUniqueAndDistinctFromOtherGlobals) {
  // Shared by constants and variables of all units, since a script that names several units sees
  // them side by side.
  std::set<std::string_view> names;
  for (const UnitDecl& unit : Units()) {
    for (const ConstantDecl& constant : unit.constants) {
      EXPECT_TRUE(names.insert(constant.name).second) << constant.name;
      EXPECT_EQ(Upper(constant.name), constant.name);
    }
    for (const VariableDecl& variable : unit.variables) {
      EXPECT_TRUE(names.insert(variable.name).second) << variable.name;
    }
  }
  // The five PARAMETER variables alone would give 5, so more than that proves that constants were
  // walked too.
  EXPECT_GT(names.size(), 5u);
}

// One constant with the number scripts must see, written out so that a change of the C++ code
// alone is noticed.
struct ConstantCase {
  std::string_view name;
  int32_t value;
  int32_t code;  // the same code as other modules see it
};

TEST(ScriptConstants, HoldTheirCodes) {
  using namespace veyrune::codes;
  const ConstantCase cases[] = {
      {"OTNONE", 0, OTNONE},
      {"OTPLAYER", 2, OTPLAYER},
      {"OTNPC", 3, OTNPC},
      {"OTITEM", 4, OTITEM},
      {"DFNORTH", 0, DFNORTH},
      {"DFNORTHWEST", 7, DFNORTHWEST},
      {"DFNONE", 8, DFNONE},
      {"DFALL", 9, DFALL},
      {"ETNONE", 0, ETNONE},
      {"ETITEMREMOVED", 9, ETITEMREMOVED},
      {"ETSTACKED", 10, ETSTACKED},
      {"ETWALKEDON", 14, ETWALKEDON},
      {"SMALE", 0, SMALE},
      {"SFEMALE", 1, SFEMALE},
      {"AATTACK", 0, AATTACK},
      {"SIDLIGHTSOURCE", 0, SIDLIGHTSOURCE},
      {"SIDFIREBALL", 5, SIDFIREBALL},
      {"SIDCREATEFOOD", 8, SIDCREATEFOOD},
      {"ITIDCORPSE", 12, ITIDCORPSE},
      {"ITIDSPELLBOOK", 13, ITIDSPELLBOOK},
      {"TTSYSTEMMESSAGE", 0, TTSYSTEMMESSAGE},
      {"TTSPEECH", 2, TTSPEECH},
      {"TTTEXTABOVE", 4, TTTEXTABOVE},
      {"LWEAPON", 1, LWEAPON},
      {"LPANTS", 4, LPANTS},
      {"LBACKPACK", 9, LBACKPACK},
      {"LHAIR", 11, LHAIR},
      {"SKIDMAGICDEFENSE", 0, SKIDMAGICDEFENSE},
      {"SKIDMAGIC", 7, SKIDMAGIC},
      {"SKIDRANGEDWEAPONS", 9, SKIDRANGEDWEAPONS},
      {"STMISC", 0, STMISC},
      {"STCMD", 3, STCMD},
      {"STSKILL", 4, STSKILL},
      {"DEFINSPOS", 65535, DEFINSPOS},
      {"ITIDSOLIGHTSOURCE", 14, ITIDSOLIGHTSOURCE},
      {"ITIDSOCREATEFOOD", 20, ITIDSOCREATEFOOD},
  };
  for (const ConstantCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindConstant(c.name), c.value);
    // Scripts and the C++ modules have to agree on each number, so both are held against the same
    // literal.
    EXPECT_EQ(c.code, c.value);
  }
  // The lookup is exact in case and length. PARAMETER1 is a variable, and LSHIRT is declared but
  // has no value, so neither gives a number.
  for (std::string_view unknown : {"", "OTPLAYERS", "otplayer", "PARAMETER1", "LSHIRT"}) {
    EXPECT_EQ(FindConstant(unknown), std::nullopt) << unknown;
  }
}

std::vector<std::string_view> ConstantNames() {
  std::vector<std::string_view> names;
  for (const ConstantDecl& constant : Unit("VREL").constants) names.push_back(constant.name);
  return names;
}

// Returns the number of names when the name is absent, which callers have to tell apart from a
// real position.
size_t PositionOf(std::string_view name) {
  const auto names = ConstantNames();
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(ScriptConstants, KeepTheirDeclarationOrder) {
  const auto names = ConstantNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "OTNONE");
  EXPECT_EQ(names.back(), "ITIDSOCREATEFOOD");
  // The groups interleave: sexes sit between two runs of event types, and the
  // walked-on event comes after the text types.
  const std::pair<std::string_view, std::string_view> neighbours[] = {
      {"OTITEM", "DFNORTH"},     {"ETITEMREMOVED", "SMALE"},       {"SFEMALE", "ETSTACKED"},
      {"ETREMOVED", "AATTACK"},  {"TTTEXTABOVE", "ETWALKEDON"},    {"ETWALKEDON", "LWEAPON"},
      {"LPANTS", "LSHIRT"},      {"LSHIRT", "LBACKPACK"},          {"STSKILL", "DEFINSPOS"},
      {"DEFINSPOS", "ITIDSOLIGHTSOURCE"},
  };
  for (const auto& [before, after] : neighbours) {
    SCOPED_TRACE(std::string(before) + " then " + std::string(after));
    // Rules out the not-found result before the two positions are compared.
    ASSERT_LT(PositionOf(before), names.size());
    EXPECT_EQ(PositionOf(before) + 1, PositionOf(after));
  }
}

TEST(ScriptConstants, ShirtLayerIsDeclaredButNeverAssigned) {
  const auto constants = Unit("VREL").constants;
  const auto shirt = std::find_if(constants.begin(), constants.end(),
                                  [](const ConstantDecl& c) { return c.name == "LSHIRT"; });
  ASSERT_NE(shirt, constants.end());
  // LSHIRT must stay in the list without a value: scripts that name it still compile, and
  // FindConstant gives nothing for it.
  EXPECT_FALSE(shirt->value.has_value());
  // No other constant may lose its value unnoticed; the tests that read values directly depend on
  // this.
  EXPECT_EQ(std::count_if(constants.begin(), constants.end(),
                          [](const ConstantDecl& c) { return !c.value.has_value(); }),
            1);
  // Unassigned, it reads as 0 in a run: no real layer may use 0.
  std::set<int32_t> layers;
  for (const ConstantDecl& constant : constants) {
    // Takes every constant whose name starts with L as a layer, so a new constant with that first
    // letter would be checked here and would change the count below.
    if (!constant.name.starts_with("L") || !constant.value) continue;
    EXPECT_NE(*constant.value, 0) << constant.name;
    // Two layers with the same number could not be told apart, so a repeated value fails.
    EXPECT_TRUE(layers.insert(*constant.value).second) << constant.name;
  }
  EXPECT_EQ(layers.size(), 5u);
}

TEST(ScriptConstants, SpellScrollsFollowTheSpellsInOrder) {
  std::vector<std::pair<std::string_view, int32_t>> spells;
  std::vector<std::pair<std::string_view, int32_t>> scrolls;
  for (const ConstantDecl& constant : Unit("VREL").constants) {
    // The prefixes are cut off, 3 characters here and 6 below, so that a spell and its scroll
    // leave the same name to compare.
    if (constant.name.starts_with("SID")) spells.emplace_back(constant.name.substr(3), *constant.value);
    if (constant.name.starts_with("ITIDSO")) {
      scrolls.emplace_back(constant.name.substr(6), *constant.value);
    }
  }
  // The loop walks both lists with one index, so their sizes are settled first.
  ASSERT_EQ(spells.size(), 7u);
  ASSERT_EQ(scrolls.size(), spells.size());
  for (size_t i = 0; i < spells.size(); ++i) {
    EXPECT_EQ(scrolls[i].first, spells[i].first);
    // Scroll numbers run from 14 without gaps and follow the place in the list, not the spell's
    // own number. CREATEFOOD is spell 8 but seventh in the list, so its scroll is 14 + 6 = 20.
    EXPECT_EQ(scrolls[i].second, 14 + static_cast<int32_t>(i));
  }
}

}  // namespace
}  // namespace veyrune::script
