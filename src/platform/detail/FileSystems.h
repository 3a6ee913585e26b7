// Facts about the file system that holds a path.
#pragma once

#include "platform/FileRange.h"

#include <cstdint>
#include <filesystem>

struct statx;

namespace lumo::platform::detail {

// File identities and generations are handed to web pages, whose numbers hold 53 bits exactly.
inline constexpr std::uint64_t kWebNumberMask = (std::uint64_t{1} << 53) - 1;

// The size and generation of an open file from its statx, asked with at least STATX_INO,
// STATX_SIZE and STATX_BTIME: the generation is the inode number and, where the file system
// keeps one, the birth time.
OpenFileInfo open_file_info_of(const struct ::statx& st);

// Whether the file system holding `path` (or its nearest existing parent) is reached over the
// network (NFS, SMB/CIFS, Ceph, AFS, Coda).
bool is_on_network_drive(const std::filesystem::path& path);

}  // namespace lumo::platform::detail
