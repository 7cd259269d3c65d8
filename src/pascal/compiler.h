#pragma once
// The compiler as the host sees it: a uses handler that declares units on
// demand, Compile, the messages, and the compiled program.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/lexer.h"
#include "pascal/messages.h"
#include "pascal/program.h"

namespace veyrune::pascal {

class Checker;

class Compiler {
 public:
  // Called with the upper-case unit name: first "SYSTEM", then every unit of
  // the script's uses clause in order. It declares the unit's types,
  // functions and variables with the Add* calls and returns false for a unit
  // it does not know (the compilation then fails without a message).
  using UsesHandler = std::function<bool(Compiler& compiler, const std::string& unit)>;

  Compiler();
  explicit Compiler(UsesHandler handler);
  ~Compiler();

  void SetUsesHandler(UsesHandler handler) { uses_ = std::move(handler); }

  // Declarations, valid only inside the uses handler. Each returns false and
  // adds an error message when the text cannot be declared; the compilation
  // then fails.
  bool AddType(std::string_view name, std::string_view type_text);     // "record X: Integer; end;"
  bool AddFunction(std::string_view header);                           // "function F(A: Word): Byte;"
  bool AddVariable(std::string_view name, std::string_view type_name);  // found by the executor later
  bool AddConstant(std::string_view name, int64_t value);              // a true compile-time constant
  bool AddStringConstant(std::string_view name, std::string_view value);

  // Compiles a whole script. The messages and, on success, the program are
  // available afterwards until the next Compile. A text put together from
  // several files says where their pieces begin: the positions of the
  // messages and of the program's run-time errors are then each file's own.
  bool Compile(std::string_view source, const SourceMap& pieces = {});
  const std::vector<Message>& messages() const { return messages_; }
  std::shared_ptr<const Program> program() const { return program_; }

 private:
  UsesHandler uses_;
  std::vector<Message> messages_;
  std::shared_ptr<const Program> program_;
  Checker* checker_ = nullptr;  // during Compile only
  struct Position {
    uint32_t offset = 0, row = 1, col = 1;
  } uses_pos_;
  bool declaring_failed_ = false;
};

}  // namespace veyrune::pascal
