// veyrune-worldgen: writes a synthetic world of a given size as the five
// world state files of OUTDIR/data, for benchmarks and load tests.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "server/log.h"
#include "server/state.h"
#include "world/password.h"
#include "world/world_state.h"
#include "worldgen.h"

int main(int argc, char** argv) {
  using namespace veyrune;
  WorldSize size;
  std::filesystem::path out;
  CLI::App app{"Writes a synthetic world as OUTDIR/data/*.ini"};
  app.add_option("--players", size.players, "players (each wears a backpack with three items)");
  app.add_option("--npcs", size.npcs, "NPCs (each wears a weapon)");
  app.add_option("--items", size.items, "items in all");
  app.add_option("--password-iterations", size.password_iterations, "PBKDF2 iterations of the players' passwords")
      ->check(CLI::Range(1u, kMaxPasswordIterations));
  app.add_option("--seed", size.seed, "seed of the generator");
  app.add_option("OUTDIR", out, "program directory to write data/ into")->required();
  CLI11_PARSE(app, argc, argv);

  try {
    auto start = std::chrono::steady_clock::now();
    // The lookups the generator uses answer only for an active server.
    TheServerStates().active.Set(true);
    static World world;
    GlobalLists lists;
    GenerateWorld(world, lists, size);
    std::filesystem::create_directories(out / "data");
    WorldStateOptions options{.log_pause = 0};
    bool saved = static_cast<bool>(WriteWorldStateFiles(world, lists, out, options));
    TheLog().Clear();
    if (!saved) {
      std::fprintf(stderr, "veyrune-worldgen: cannot write the files under %s\n", (out / "data").c_str());
      return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%u players, %u NPCs, %u items written to %s in %.1f s\n", size.players, size.npcs, size.items,
                (out / "data").c_str(), seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "veyrune-worldgen: %s\n", error.what());
    return 1;
  }
}
