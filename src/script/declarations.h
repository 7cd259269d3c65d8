#pragma once

// Everything a script can name from the host: the units of its uses clause and
// the types, functions, global variables and constants each unit brings. The
// tables here are plain data; the uses handler walks them to declare a unit to
// the compiler, the run setup walks them to assign the constants, and the
// bindings walk them to register the native functions by name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The script constants, in the order the uses handler declares them and every
// run assigns them (a script may shadow one by assignment for the rest of its
// run, so the order is observable only through that, but it is kept stable).
// They are also the single definition of the numeric codes that the protocol
// and the world operations share with the scripts; `veyrune::codes` below is
// generated from this same list.
//
// CODE(name, value): declared to scripts and assigned `value` at each run.
// DECLARED_ONLY(name): declared to scripts but never assigned, so it reads as
// the engine's initial 0. LSHIRT is one: the shirt's layer comes with the
// client's data, not with the server, and no other layer uses 0, so scripts
// must not rely on it and the server has no code for it.
#define VEYRUNE_SCRIPT_CONSTANTS(CODE, DECLARED_ONLY) \
  /* Object types */                                   \
  CODE(OTNONE, 0)                                      \
  CODE(OTALL, 1)                                       \
  CODE(OTPLAYER, 2)                                    \
  CODE(OTNPC, 3)                                       \
  CODE(OTITEM, 4)                                      \
  /* Directions and facings, clockwise from north */   \
  CODE(DFNORTH, 0)                                     \
  CODE(DFNORTHEAST, 1)                                 \
  CODE(DFEAST, 2)                                      \
  CODE(DFSOUTHEAST, 3)                                 \
  CODE(DFSOUTH, 4)                                     \
  CODE(DFSOUTHWEST, 5)                                 \
  CODE(DFWEST, 6)                                      \
  CODE(DFNORTHWEST, 7)                                 \
  CODE(DFNONE, 8)                                      \
  CODE(DFALL, 9)                                       \
  /* Event types */                                    \
  CODE(ETNONE, 0)                                      \
  CODE(ETDOUBLECLICKED, 1)                             \
  CODE(ETITEMGIVEN, 2)                                 \
  CODE(ETATTACKED, 3)                                  \
  CODE(ETTALKED, 4)                                    \
  CODE(ETMOVED, 5)                                     \
  CODE(ETEQUIPPED, 6)                                  \
  CODE(ETUNEQUIPPED, 7)                                \
  CODE(ETITEMINSERTED, 8)                              \
  CODE(ETITEMREMOVED, 9)                               \
  /* Sexes */                                          \
  CODE(SMALE, 0)                                       \
  CODE(SFEMALE, 1)                                     \
  /* Event types, continued */                         \
  CODE(ETSTACKED, 10)                                  \
  CODE(ETUNSTACKED, 11)                                \
  CODE(ETINSERTED, 12)                                 \
  CODE(ETREMOVED, 13)                                  \
  /* Animations */                                     \
  CODE(AATTACK, 0)                                     \
  CODE(ADEFEND, 1)                                     \
  /* Spell IDs; there are no spells 6 and 7 */         \
  CODE(SIDLIGHTSOURCE, 0)                              \
  CODE(SIDDARKSOURCE, 1)                               \
  CODE(SIDGREATLIGHT, 2)                               \
  CODE(SIDLIGHT, 3)                                    \
  CODE(SIDHEALING, 4)                                  \
  CODE(SIDFIREBALL, 5)                                 \
  CODE(SIDCREATEFOOD, 8)                               \
  /* Fixed item type IDs */                            \
  CODE(ITIDCORPSE, 12)                                 \
  CODE(ITIDSPELLBOOK, 13)                              \
  /* Text types */                                     \
  CODE(TTSYSTEMMESSAGE, 0)                             \
  CODE(TTSPEECHPRIVATE, 1)                             \
  CODE(TTSPEECH, 2)                                    \
  CODE(TTTEXTABOVEPRIVATE, 3)                          \
  CODE(TTTEXTABOVE, 4)                                 \
  /* Event types, continued */                         \
  CODE(ETWALKEDON, 14)                                 \
  /* Equipment layers */                               \
  CODE(LWEAPON, 1)                                     \
  CODE(LSHIELD, 2)                                     \
  CODE(LPANTS, 4)                                      \
  DECLARED_ONLY(LSHIRT)                                \
  CODE(LBACKPACK, 9)                                   \
  CODE(LHAIR, 11)                                      \
  /* Skill IDs, in the order of the skill fields */    \
  CODE(SKIDMAGICDEFENSE, 0)                            \
  CODE(SKIDBATTLEDEFENSE, 1)                           \
  CODE(SKIDSTEALING, 2)                                \
  CODE(SKIDHIDING, 3)                                  \
  CODE(SKIDFIRSTAID, 4)                                \
  CODE(SKIDDETECTTRAP, 5)                              \
  CODE(SKIDPEEK, 6)                                    \
  CODE(SKIDMAGIC, 7)                                   \
  CODE(SKIDMELEE, 8)                                   \
  CODE(SKIDRANGEDWEAPONS, 9)                           \
  /* Script types (StartScript) */                     \
  CODE(STMISC, 0)                                      \
  CODE(STNPC, 1)                                       \
  CODE(STITEM, 2)                                      \
  CODE(STCMD, 3)                                       \
  CODE(STSKILL, 4)                                     \
  /* A container's default insert position */          \
  CODE(DEFINSPOS, 0xFFFF)                              \
  /* Spell scrolls, one per spell, in spell order */   \
  CODE(ITIDSOLIGHTSOURCE, 14)                          \
  CODE(ITIDSODARKSOURCE, 15)                           \
  CODE(ITIDSOGREATLIGHT, 16)                           \
  CODE(ITIDSOLIGHT, 17)                                \
  CODE(ITIDSOHEALING, 18)                              \
  CODE(ITIDSOFIREBALL, 19)                             \
  CODE(ITIDSOCREATEFOOD, 20)

namespace veyrune::codes {

#define VEYRUNE_CODE_CONSTANT(name, value) inline constexpr int32_t name = value;
#define VEYRUNE_CODE_NONE(name)
VEYRUNE_SCRIPT_CONSTANTS(VEYRUNE_CODE_CONSTANT, VEYRUNE_CODE_NONE)
#undef VEYRUNE_CODE_CONSTANT
#undef VEYRUNE_CODE_NONE

}  // namespace veyrune::codes

namespace veyrune::script {

// A named type and the Pascal type text it is declared with.
struct TypeDecl {
  std::string_view name;
  std::string_view text;
};

// A global variable the executor can still find by name after loading.
struct VariableDecl {
  std::string_view name;
  std::string_view type;
};

// A script constant: declared as a global Integer variable, assigned `value`
// before each run's main block. No value: declared but left unassigned.
struct ConstantDecl {
  std::string_view name;
  std::optional<int32_t> value;
};

// A host function, as the Pascal header the compiler parses. The parameter
// names are part of the text that scripts see in messages; keep them as is.
struct FunctionDecl {
  std::string_view header;
};

// One unit of a uses clause. The handler declares the types first, then the
// functions (a header naming a type the script has not got yet fails at that
// header), then the variables, then the constants as Integer variables.
struct UnitDecl {
  std::string_view name;  // as the uses handler receives it: upper case
  std::span<const TypeDecl> types;
  std::span<const FunctionDecl> functions;
  std::span<const VariableDecl> variables;
  std::span<const ConstantDecl> constants;
};

// The type every script constant is declared with.
inline constexpr std::string_view kConstantType = "Integer";

// SYSTEM, BASIC, HTTP, VREL, PRIMITIVEVREL.
std::span<const UnitDecl> Units();

// The unit of that name, or null for a name no script may use (the handler
// then refuses it). The compiler hands over upper case; other cases match too,
// as they would in a uses clause.
const UnitDecl* FindUnit(std::string_view name);

// The value a run assigns to the constant of that exact (upper-case) name;
// none for an unknown name and for a constant that is declared only.
std::optional<int32_t> FindConstant(std::string_view name);

// The function's identifier as the header writes it: the word after
// "function" or "procedure", up to its parameter list, result or semicolon.
std::string_view FunctionName(const FunctionDecl& function);

// The name the native function is registered under: the identifier in upper
// case ("GETOBJECTX" for GetObjectX).
std::string BindingName(const FunctionDecl& function);

// Whether two names are the same in the script language, where letter case
// does not count.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// One parameter of a header, in declared order: "X, Y: Word" gives two.
struct ParameterDecl {
  std::string_view name;
  std::string_view type;
  bool by_reference = false;  // var
};
std::vector<ParameterDecl> Parameters(const FunctionDecl& function);

// The declared function of that name in any unit (letter case ignored);
// null when no unit declares it.
const FunctionDecl* FindFunction(std::string_view name);

}  // namespace veyrune::script
