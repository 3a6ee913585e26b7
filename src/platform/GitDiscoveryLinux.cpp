#include "platform/GitDiscovery.h"

#include "platform/detail/FileSystems.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace lumo::platform {

bool detail::is_on_network_drive(const std::filesystem::path& path) {
  // File systems reached over the network; a git there may change or vanish under Lumo.
  constexpr long kNetwork[] = {NFS_SUPER_MAGIC,
                               SMB_SUPER_MAGIC,
                               static_cast<long>(0xFF534D42) /* cifs */,
                               static_cast<long>(0xFE534D42) /* smb2 */,
                               static_cast<long>(0x00C36400) /* ceph */,
                               AFS_SUPER_MAGIC,
                               CODA_SUPER_MAGIC};
  std::filesystem::path probe = path;
  struct statfs info {};
  while (::statfs(probe.c_str(), &info) != 0) {
    if (!probe.has_relative_path()) return false;
    probe = probe.parent_path();
  }
  for (long magic : kNetwork)
    if (static_cast<long>(info.f_type) == magic) return true;
  return false;
}

std::optional<GitExeStamp> git_exe_stamp(const std::filesystem::path& path, PathStyle style) {
  if (check_git_exe_path(path, style)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return GitExeStamp{path, static_cast<std::uint64_t>(st.st_size),
                     ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

}  // namespace lumo::platform
