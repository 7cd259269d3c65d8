// libFuzzer target: any text through the compiler. It must never crash,
// hang or leak, whatever the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pascal/compiler.h"
#include "pascal/lexer.h"

namespace {

bool Units(veyrune::pascal::Compiler& c, const std::string& unit) {
  if (unit == "SYSTEM") return true;
  if (unit == "TESTIO") {
    return c.AddType("TRef", "record pobjref: Cardinal; objtype: Integer; end;") &&
           c.AddType("TBytes", "Array of Byte;") &&
           c.AddFunction("procedure Print(const S: String);") &&
           c.AddFunction("function HostAdd(A, B: Integer): Integer;") &&
           c.AddFunction("procedure AddByte(var Packet: TBytes; Value: Byte);") &&
           c.AddVariable("PARAMETER1", "String");
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  veyrune::pascal::Tokenize(source);
  veyrune::pascal::Compiler compiler(Units);
  if (compiler.Compile(source)) {
    // The listing walks every instruction and the line table.
    compiler.program()->Disassemble();
  }
  for (const auto& m : compiler.messages()) m.FullText();
  return 0;
}
