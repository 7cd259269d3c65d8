#pragma once
// The compiled form of a script: immutable once built and shared by every
// executor that runs it (std::shared_ptr<const Program>).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pascal/opcodes.h"
#include "pascal/types.h"
#include "pascal/value.h"

namespace veyrune::pascal {

struct ParamInfo {
  std::string name;
  const Type* type = nullptr;
  bool by_ref = false;  // var / out: the slot holds the caller's address
};

struct Routine {
  std::string name;
  int32_t entry = 0;      // pc of the first instruction
  int32_t param_count = 0;
  int32_t frame_size = 0; // slots: parameters, result, locals, temporaries
  int32_t result_slot = -1;
  bool result_managed = false;
  bool result_string = false;
  // Managed slots to release when the frame ends (the result excluded),
  // with whether each holds a string.
  std::vector<std::pair<int32_t, bool>> managed;
  // Value parameters that are managed: the call moves the caller's
  // reference into the frame instead of counting it twice.
  std::vector<int32_t> managed_params;
  // Slots a call sets to zero: managed locals and temporaries, the result.
  std::vector<int32_t> zeroed;
};

// A host function the script calls. Resolved to a native function when an
// executor loads the program; only functions actually called are imported.
struct Import {
  std::string name;        // upper case
  std::string header;      // as declared, for messages
  std::vector<ParamInfo> params;
  const Type* result = nullptr;  // Void for a procedure
};

struct GlobalInfo {
  std::string name;        // upper case
  int32_t slot = 0;
  const Type* type = nullptr;
};

struct LineEntry {
  int32_t pc;     // first instruction at this position
  uint32_t row;   // in the file the code comes from (see SourcePiece)
  uint32_t col;
  uint16_t file;  // the host's number of that file
};

struct Program {
  std::vector<Instr> code;
  std::vector<LineEntry> lines;  // sorted by pc
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<StrObj*> strings;  // constant strings, never counted
  std::vector<std::unique_ptr<Layout>> layouts;
  std::vector<Routine> routines;  // routines[0] is the main block
  std::vector<Import> imports;
  std::vector<GlobalInfo> globals;  // named globals in slot order, for FindGlobal
  int32_t global_count = 0;         // slots of globals (the bottom of the main frame)
  std::vector<std::pair<int32_t, bool>> managed_globals;
  std::vector<std::unique_ptr<Type>> types;  // every type the program refers to

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  // The source position of the instruction at pc.
  LineEntry PositionOf(int32_t pc) const;
  // The listing of the code, one instruction per line (for tests and tracing).
  std::string Disassemble() const;
};

}  // namespace veyrune::pascal
