// Facts about the file system that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumo::platform::detail {

// File identities and generations are handed to web pages, whose numbers hold 53 bits exactly.
inline constexpr std::uint64_t kWebNumberMask = (std::uint64_t{1} << 53) - 1;

// Whether the file system holding `path` (or its nearest existing parent) is reached over the
// network (NFS, SMB/CIFS, Ceph, AFS, Coda).
bool is_on_network_drive(const std::filesystem::path& path);

}  // namespace lumo::platform::detail
