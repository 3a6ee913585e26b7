// Reading a workspace file for the windows: what is at a path, and its bytes up to a bound, with
// the system's own reason when that fails.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::workspace::detail {

enum class DiskKind { Missing, File, Folder, Other };

// What the path leads to, links followed; an error only when the system can't tell (no access).
Result<DiskKind> disk_kind(const std::filesystem::path& path, std::uint64_t* size = nullptr);

// At most `limit` + 1 bytes from the start of the file, so a caller sees that it is over the
// limit without holding all of it. Errors carry the system's reason alone.
Result<std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit, base::Clock& clock);

// Creates the file `path` (never over anything already there, never through a link) with the
// usual permissions and writes `bytes`. Error: "Couldn't write <name>: <reason>".
Result<void> write_exclusive(const std::filesystem::path& path, std::string_view bytes, std::string_view name);

// The system's reason of an OS failure ("No such file or directory"); other errors as they are.
std::string system_text(const Error& error);

}  // namespace lumo::workspace::detail
