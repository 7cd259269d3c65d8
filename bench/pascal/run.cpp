// veyrune-pascal-run [--repeat N] [--quiet] FILE.pas
//
// Compiles a script with the unit TestIO (Print, HostAdd) and runs it; the
// script's output goes to stdout, the timings to stderr:
//   compile_ms=<ms> lines=<n> load_us=<us> run_ms=<ms>
// With --repeat N the run is repeated N times (a fresh executor load each
// time) and the best run time is printed. Exit code 1 on a compile error,
// 2 on a run-time error.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "pascal/compiler.h"
#include "pascal/executor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool DeclareUnits(veyrune::pascal::Compiler& c, const std::string& unit) {
  if (unit == "SYSTEM" || unit == "SYSUTILS" || unit == "MATH" || unit == "STRUTILS") return true;
  if (unit == "TESTIO") {
    return c.AddFunction("procedure Print(const S: String);") &&
           c.AddFunction("function HostAdd(A, B: Integer): Integer;");
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  bool quiet = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--quiet") == 0) quiet = true;
    else file = argv[i];
  }
  if (!file) {
    std::fprintf(stderr, "usage: veyrune-pascal-run [--repeat N] [--quiet] FILE.pas\n");
    return 64;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file);
    return 64;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string source = ss.str();
  size_t lines = 1;
  for (char ch : source) lines += ch == '\n';

  veyrune::pascal::Compiler compiler(DeclareUnits);
  auto t0 = Clock::now();
  bool ok = compiler.Compile(source);
  auto t1 = Clock::now();
  if (!ok) {
    for (const auto& m : compiler.messages()) std::fprintf(stderr, "%s\n", m.FullText().c_str());
    if (compiler.messages().empty()) std::fprintf(stderr, "unknown unit in the uses clause\n");
    return 1;
  }

  auto table = std::make_shared<veyrune::pascal::NativeTable>();
  std::string out;
  table->Add("Print", [&](veyrune::pascal::NativeCall& call) {
    if (!quiet) {
      out += call.Str(0);
      out += '\n';
      if (out.size() > 1 << 16) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  });
  table->Add("HostAdd", [](veyrune::pascal::NativeCall& call) {
    call.ReturnInt(static_cast<int32_t>(call.Int(0) + call.Int(1)));
  });

  double best_run = 1e300, best_load = 1e300;
  int rc = 0;
  veyrune::pascal::Executor ex(table);
  for (int r = 0; r < repeat; ++r) {
    auto l0 = Clock::now();
    if (!ex.Load(compiler.program())) {
      std::fprintf(stderr, "load failed: %s\n", ex.load_error().c_str());
      return 2;
    }
    auto l1 = Clock::now();
    bool run_ok = ex.Run();
    auto l2 = Clock::now();
    best_load = std::min(best_load, std::chrono::duration<double, std::micro>(l1 - l0).count());
    best_run = std::min(best_run, Ms(l2 - l1));
    if (!out.empty()) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
    if (!run_ok) {
      std::fprintf(stderr, "%s\n", ex.ErrorText().c_str());
      rc = 2;
      break;
    }
    if (r == 0) quiet = true;  // repeated runs print nothing
  }
  std::fflush(stdout);
  std::fprintf(stderr, "compile_ms=%.3f lines=%zu load_us=%.2f run_ms=%.3f\n", Ms(t1 - t0), lines, best_load, best_run);
  return rc;
}
