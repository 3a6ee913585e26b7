// Facts about the file system that holds a path.
#pragma once

#include <filesystem>

namespace lumo::platform::detail {

// Whether the file system holding `path` (or its nearest existing parent) is reached over the
// network (NFS, SMB/CIFS, Ceph, AFS, Coda).
bool is_on_network_drive(const std::filesystem::path& path);

}  // namespace lumo::platform::detail
