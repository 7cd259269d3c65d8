#pragma once

// The script API reference as a Markdown page: every unit of the
// declaration table with its types, variables, constants (in their groups)
// and functions, each function with its exact header and its notes, in
// declaration order.

#include <string>

#include "notes.h"

namespace veyrune::script_api {

// The page. The notes must be complete: ReadNotes found no problem in them
// (a missing note throws std::out_of_range).
std::string ScriptApiMarkdown(const Notes& notes);

// The heading level that marks one function's entry in the page, so that
// readers of the page (its test) can find the entries.
inline constexpr std::string_view kFunctionHeading = "#### ";

}  // namespace veyrune::script_api
