// libFuzzer target: any text through the compiler. It must never crash,
// hang or leak, whatever the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pascal/compiler.h"
#include "pascal/lexer.h"
#include "fuzz_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  veyrune::pascal::Tokenize(source);
  veyrune::pascal::Compiler compiler(veyrune::pascal::fuzzing::DeclareFuzzUnits);
  if (compiler.Compile(source)) {
    // The listing walks every instruction and the line table.
    compiler.program()->Disassemble();
  }
  for (const auto& m : compiler.messages()) m.FullText();
  return 0;
}
