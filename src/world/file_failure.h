#pragma once

#include <exception>
#include <string>

namespace veyrune {

// Why reading or writing a world or type file failed, in the words that
// follow "failed: " on its console line: the system's own for a file that
// cannot be read or written ("Permission denied"), the file's fault for
// one that cannot be loaded as it stands ("the section name [NPC  7] has
// no number as its second word"), "out of memory" when it came to that.
std::string FileFailureReason(const std::exception& error);

}  // namespace veyrune
