// veyrune-script-api NOTES [OUTPUT]: writes the script API reference from
// the declaration table and the notes file NOTES to OUTPUT (standard output
// when none is given). Refuses, with one line per problem and status 1,
// while a declared function has no note or a note names nothing declared.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "ini/ini.h"
#include "markdown.h"
#include "notes.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: veyrune-script-api NOTES [OUTPUT]\n");
    return 2;
  }
  try {
    const veyrune::script_api::NotesReading reading = veyrune::script_api::ReadNotes(veyrune::ReadWholeFile(argv[1]));
    if (!reading.problems.empty()) {
      for (const std::string& problem : reading.problems) {
        std::fprintf(stderr, "veyrune-script-api: %s: %s\n", argv[1], problem.c_str());
      }
      std::fprintf(stderr, "veyrune-script-api: the notes do not match the declarations; no page written\n");
      return 1;
    }
    const std::string page = veyrune::script_api::ScriptApiMarkdown(reading.notes);
    if (argc == 2) {
      std::fwrite(page.data(), 1, page.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::filesystem::path output = argv[2];
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path());
    veyrune::ReplaceFileContent(output, page);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veyrune-script-api: %s\n", e.what());
    return 1;
  }
  return 0;
}
