#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune::desktop {

// The compiler's message in a console line that reports the compile error
// of `path` at `position`, or none when the line reports something else.
//
// An editor request carries only the file and the offset; the message is on
// the console line that the compile step logs right after filing it, so
// the editor finds it there: "An error occured: <message> (<offset>)." for
// scripts/global.pas (or "An error occured in global.pas: ..." when a
// script's compilation failed in its text), "A script compilation error
// occured: <message> (<name> (<kind>), <offset>)." for the others, and the
// line of a script whose compilation failed without a message (its whole
// text is returned).
std::optional<std::string> CompileErrorMessage(std::string_view line, const std::filesystem::path& path,
                                               int position);

}  // namespace veyrune::desktop
