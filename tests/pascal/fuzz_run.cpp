// libFuzzer target: compile and run any text, with a step limit and small
// value limits so that every run ends quickly. It must never crash, hang or
// leak, whatever the script does.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pascal/compiler.h"
#include "pascal/executor.h"
#include "fuzz_units.h"

namespace {

using namespace veyrune::pascal;


std::shared_ptr<const NativeTable> Table() {
  auto t = std::make_shared<NativeTable>();
  t->Add("Print", [](NativeCall& call) { (void)call.Str(0); });
  t->Add("HostAdd", [](NativeCall& call) { call.ReturnInt(call.Int(0) + call.Int(1)); });
  t->Add("AddByte", [](NativeCall& call) {
    ValueRef p = call.Arg(0);
    size_t n = p.Length();
    if (p.SetLength(n + 1)) p.MutableElement(n).SetInt(call.Int(1));
  });
  t->Add("MakeRef", [](NativeCall& call) {
    call.Result().MutableField(0).SetInt(call.Int(1));
    call.Result().MutableField(1).SetInt(call.Int(0));
  });
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<const NativeTable> table = Table();
  std::string source(reinterpret_cast<const char*>(data), size);
  Compiler compiler(fuzzing::DeclareFuzzUnits);
  if (!compiler.Compile(source)) return 0;
  ExecutorLimits limits;
  limits.stack_slots = 1 << 16;
  limits.max_depth = 2000;
  limits.max_string = 1 << 20;
  limits.max_array = 1 << 16;
  Executor ex(table, limits);
  ex.SetStepLimit(20000);
  if (!ex.Load(compiler.program())) return 0;
  if (auto p = ex.FindGlobal("PARAMETER1")) ex.SetString(*p, "fuzz");
  ex.Run();
  ex.ErrorText();
  return 0;
}
