// veyrune-mkmap OUTDIR: writes the demo world's four map files into OUTDIR.
#include <cstdio>
#include <exception>

#include "mapmaker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veyrune-mkmap OUTDIR\n");
    return 2;
  }
  try {
    veyrune::mapmaker::WriteMapFiles(veyrune::mapmaker::MakeDemoWorld().Build(), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veyrune-mkmap: %s\n", e.what());
    return 1;
  }
  std::printf("Wrote map0.mul, staidx0.mul, statics0.mul and tiledata.mul to %s\n", argv[1]);
  return 0;
}
