// The one way a file of the data folder is replaced: write a temporary file beside the target,
// then rename it over the target, so readers see the old content or the new, never a part.
#pragma once

#include "platform/FileAccess.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumo::platform {

// Replaces `target` with `content`. The temporary file is ".<name>.<pid>.<n>.tmp" in the
// target's folder (<name> is the target's file name, or "file" when it has none or it is not
// valid UTF-8; <n> comes from next_temp_file_number). On failure the temporary file is removed
// and the target keeps its old content (or stays missing). The folder must exist.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string content,
                               Clock& clock = Clock::system(), Logger& log = Logger::standard());

// The process-wide counter of temporary files, shared by everything that makes them: the value
// before this call's increment.
std::uint64_t next_temp_file_number();

}  // namespace lumo::platform
