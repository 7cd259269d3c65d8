#include "world/file_failure.h"

#include <new>

#include "ini/ini.h"
#include "world/save_set.h"

namespace veyrune {

std::string FileFailureReason(const std::exception& error) {
  if (const auto* file = dynamic_cast<const IniFileError*>(&error)) return file->reason();
  if (const auto* set = dynamic_cast<const SaveSetError*>(&error)) return set->reason();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "out of memory";
  return error.what();
}

}  // namespace veyrune
