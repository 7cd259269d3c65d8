#include "script_host.h"

namespace veyrune::pascal::testing {

bool DeclareTestUnits(Compiler& compiler, const std::string& unit) {
  // Units are matched in upper case only, so callers must pass them that way.
  if (unit == "SYSTEM" || unit == "SYSUTILS" || unit == "MATH" || unit == "STRUTILS") return true;
  if (unit == "TESTIO") {
    return compiler.AddFunction("procedure Print(const S: String);") &&
           compiler.AddFunction("function HostAdd(A, B: Integer): Integer;");
  }
  return false;
}

std::shared_ptr<const NativeTable> TestTable() {
  static const std::shared_ptr<const NativeTable> table = [] {
    auto t = std::make_shared<NativeTable>();
    t->Add("Print", [](NativeCall& call) {
      // The cast is unchecked: user data must point to a std::string.
      auto* out = static_cast<std::string*>(call.executor().user_data());
      out->append(call.Str(0));
      out->push_back('\n');
    });
    t->Add("HostAdd", [](NativeCall& call) { call.ReturnInt(call.Int(0) + call.Int(1)); });
    return t;
  }();
  return table;
}

RunResult CompileAndRun(const std::string& source, uint64_t step_limit, const SourceMap& pieces) {
  RunResult r;
  Compiler compiler(DeclareTestUnits);
  r.compiled = compiler.Compile(source, pieces);
  r.messages = compiler.messages();
  if (!r.compiled) return r;
  Executor ex(TestTable());
  ex.set_user_data(&r.output);
  ex.SetStepLimit(step_limit);
  if (!ex.Load(compiler.program())) {
    r.error_text = ex.load_error();
    return r;
  }
  r.ran = ex.Run();
  r.error = ex.error_code();
  r.error_text = ex.ErrorText();
  r.error_param = ex.error_param();
  r.error_row = ex.error_row();
  r.error_col = ex.error_col();
  r.error_file = ex.error_file();
  return r;
}

}  // namespace veyrune::pascal::testing
