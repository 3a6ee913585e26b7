// Facts about the file system that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumo::platform::detail {

// File identities and generations are handed to web pages, whose numbers hold 53 bits exactly.
inline constexpr std::uint64_t kWebNumberMask = (std::uint64_t{1} << 53) - 1;

// The generation of an open file (OpenFileInfo) from its inode number and, where the file system
// keeps one, its birth time in nanoseconds.
std::uint64_t file_generation(std::uint64_t inode, std::optional<std::uint64_t> born_ns);

// Whether the file system holding `path` (or its nearest existing parent) is reached over the
// network (NFS, SMB/CIFS, Ceph, AFS, Coda).
bool is_on_network_drive(const std::filesystem::path& path);

}  // namespace lumo::platform::detail
