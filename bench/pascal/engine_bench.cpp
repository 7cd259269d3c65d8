// The engine's own costs: compiling a large script, and an executor's load
// and bind of a compiled program with a few hundred host functions.

#include <benchmark/benchmark.h>

#include <string>

#include "pascal/compiler.h"
#include "pascal/executor.h"

namespace {

using namespace veyrune::pascal;

std::string LargeScript(int routines) {
  std::string s = "program big;\nvar Total: Integer;\n";
  for (int i = 0; i < routines; ++i) {
    std::string n = std::to_string(i);
    s += "function F" + n + "(A, B: Integer): Integer;\nvar I, J: Integer; S: String;\nbegin\n";
    s += "  J := 0;\n  S := '';\n";
    s += "  for I := 1 to A do\n  begin\n    if (I mod 3 = 0) and (B > I) then\n      J := J + I * B\n";
    s += "    else\n      J := J - 1;\n    S := S + IntToStr(J);\n  end;\n";
    s += "  case J mod 4 of\n    0: Result := J;\n    1, 2: Result := -J;\n  else\n    Result := Length(S);\n  end;\nend;\n\n";
  }
  s += "begin\n  Total := 0;\n";
  for (int i = 0; i < routines; ++i) s += "  Total := Total + F" + std::to_string(i) + "(3, 4);\n";
  s += "end.\n";
  return s;
}

bool NoUnits(Compiler&, const std::string& unit) { return unit == "SYSTEM"; }

void BM_CompileLargeScript(benchmark::State& state) {
  std::string src = LargeScript(2000);
  size_t lines = 0;
  for (char c : src) lines += c == '\n';
  Compiler c(NoUnits);
  for (auto _ : state) {
    if (!c.Compile(src)) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(c.program());
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompileLargeScript)->Unit(benchmark::kMillisecond);

// A host with 300 functions; the script calls 20 of them. Arg 0: the same
// executor loads again; arg 1: a new executor each time.
void BM_LoadAndBind(benchmark::State& state) {
  auto table = std::make_shared<NativeTable>();
  for (int i = 0; i < 300; ++i) table->Add("HostF" + std::to_string(i), [](NativeCall& c) { c.ReturnInt(c.Int(0)); });
  Compiler c([](Compiler& comp, const std::string& unit) {
    if (unit != "SYSTEM" && unit != "HOST") return unit == "SYSTEM";
    if (unit == "HOST") {
      for (int i = 0; i < 300; ++i) comp.AddFunction("function HostF" + std::to_string(i) + "(X: Integer): Integer;");
      comp.AddVariable("PARAMETER1", "String");
    }
    return true;
  });
  std::string src = "uses Host;\nvar X: Integer;\nbegin\n  X := 0;\n";
  for (int i = 0; i < 20; ++i) src += "  X := X + HostF" + std::to_string(i * 7) + "(X);\n";
  src += "end.\n";
  if (!c.Compile(src)) {
    state.SkipWithError("compile failed");
    return;
  }
  auto program = c.program();
  if (state.range(0) == 0) {
    // An executor reused from run to run.
    Executor ex(table);
    for (auto _ : state) {
      bool ok = ex.Load(program);
      benchmark::DoNotOptimize(ok);
    }
  } else {
    // A fresh executor per run, as each script run creates one.
    for (auto _ : state) {
      Executor ex(table);
      bool ok = ex.Load(program);
      benchmark::DoNotOptimize(ok);
    }
  }
}
BENCHMARK(BM_LoadAndBind)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
