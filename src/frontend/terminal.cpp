#include "frontend/terminal.h"

#include <cstdlib>

namespace veyrune {

namespace {

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Splits "word rest of line" at the first blank.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view text) {
  text = Trim(text);
  size_t blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos) return {text, {}};
  // Blanks inside the remainder survive, so "map0 my maps/a.mul" gives "map0" and "my maps/a.mul":
  // a file name with spaces needs no quotes.
  return {text.substr(0, blank), Trim(text.substr(blank))};
}

// Quotes a text for the shell: the editor command is run through it so that
// $EDITOR may carry its own arguments, but the file name never can.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes, so the quoting closes, adds an escaped quote
      // and opens again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::string TerminalCommands::HelpText() {
  return "Commands:\n"
         "  start                 load the world and open the game port\n"
         "  shutdown              save the world, disconnect everyone and unload; if the save\n"
         "                        fails, nothing is unloaded: mend the cause and shut down again\n"
         "  shutdown discard      the same without saving: every change since the last save is lost\n"
         "  save                  write the world state files now\n"
         "  backups               list the earlier saves kept in data/backups/\n"
         "  kick                  disconnect every online player\n"
         "  list                  list the online players\n"
         "  reload                compile every script again while the server runs;\n"
         "                        if all compile, runs started from then on use them\n"
         "  path <map0|statics0|tiledata|staidx0> <file>\n"
         "                        choose one of the four map files\n"
         "  edit                  open the script that failed to compile in $VISUAL or $EDITOR\n"
         "  quit                  end the program; an active server is shut down (and saved) first\n"
         "  help                  this text";
}

void TerminalCommands::Report(const std::optional<std::string>& refusal) {
  if (refusal) console_.PrintMessage(*refusal);
}

void TerminalCommands::Path(std::string_view arguments) {
  auto [which, file] = SplitWord(arguments);
  auto map_file = ParseMapFile(which);
  if (!map_file || file.empty()) {
    console_.PrintMessage("Usage: path <map0|statics0|tiledata|staidx0> <file>");
    return;
  }
  Report(server_.SetMapFilePath(*map_file, std::string(file)));
}

void TerminalCommands::Edit() {
  auto request = console_.LastEditorRequest();
  if (request.path.empty()) {
    console_.PrintMessage("No script is waiting to be corrected.");
    return;
  }
  const char* editor = std::getenv("VISUAL");
  // A variable that is set but empty counts as unset.
  if (editor == nullptr || *editor == '\0') editor = std::getenv("EDITOR");
  if (editor == nullptr || *editor == '\0') editor = "vi";
  std::string command = std::string(editor) + " +" + std::to_string(request.line) + " " + ShellQuote(request.path);
  int status = 0;
  // Blocks until the editor exits, with the console's lock held, so lines from other threads
  // cannot land on the editor's screen.
  console_.HoldOutputWhile([&] { status = std::system(command.c_str()); });
  if (status != 0) console_.PrintMessage("The editor did not end normally.");
}

bool TerminalCommands::Handle(std::string_view line) {
  auto [command, arguments] = SplitWord(line);
  if (command.empty()) return true;
  if (command == "start") {
    Report(server_.Start());
  } else if (command == "shutdown") {
    if (arguments.empty()) {
      Report(server_.ShutDownCommand());
    } else if (arguments == "discard") {
      Report(server_.ShutDownCommand(/*save=*/false));
    } else {
      console_.PrintMessage("Usage: shutdown [discard]");
    }
  } else if (command == "backups") {
    Report(server_.BackupsCommand());
  } else if (command == "save") {
    Report(server_.SaveCommand());
  } else if (command == "kick") {
    Report(server_.KickCommand());
  } else if (command == "list") {
    Report(server_.ListCommand());
  } else if (command == "reload") {
    Report(server_.ReloadCommand());
  } else if (command == "path") {
    Path(arguments);
  } else if (command == "edit") {
    Edit();
  } else if (command == "help") {
    console_.PrintMessage(HelpText());
  } else if (command == "quit" || command == "exit") {
    return false;
  } else {
    console_.PrintMessage("Unknown command '" + std::string(command) + "'; type 'help' for the list.");
  }
  return true;
}

}  // namespace veyrune
