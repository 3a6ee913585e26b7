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
  // The entry itself first: most candidates of a search don't exist, and then one call says so.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
  // A link counts by its target; one that leads nowhere is a name surrogate and doesn't count.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace lumo::platform
