#include "platform/ProgramSearch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {

SearchRules SearchRules::native() {
  return posix();
}

std::vector<std::filesystem::path> windows_own_folders() {
  return {};
}

bool is_runnable_file(const std::filesystem::path& path, PathStyle style) {
  struct stat st {};
  if (style == PathStyle::Posix)
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // Not followable: a link that leads nowhere is a name surrogate and doesn't count; any other
  // entry (Windows' app execution aliases) does.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISLNK(st.st_mode);
}

}  // namespace lumo::platform
