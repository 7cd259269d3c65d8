#include "server/folder_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace veyrune {

std::optional<std::string> FolderWriteProblem(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error.message();
  // A file of our own, written and removed: permissions, a read-only mount
  // and a full disk all show here, as they would at the first save.
  std::filesystem::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  int problem = 0;
  if (::write(fd, "x", 1) != 1) problem = errno == 0 ? ENOSPC : errno;
  if (::close(fd) != 0 && problem == 0) problem = errno;
  ::unlink(probe.c_str());
  if (problem != 0) return std::strerror(problem);
  return std::nullopt;
}

}  // namespace veyrune
