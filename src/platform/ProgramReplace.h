// Putting a new build of the application in place of the running one: its files are written
// beside the old ones as temporary files, flushed to the disk, then renamed over them together.
// The running process keeps the old files it has open; the next start runs the new ones.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

struct ProgramFile {
  // The file name in the program's folder ("lumo").
  std::string name;
  // The new content, in a file of its own (the unpacked update).
  std::filesystem::path source;
  bool executable = true;
};

// Replaces each of `files` in `folder`. Every new file is first written beside its target as
// ".<name>.update-<n>" and flushed; when any of them cannot be written, nothing is replaced.
// Then the old files are linked aside, the new ones renamed over them and the folder flushed;
// should a rename fail, the files already replaced get their old content back. The error names
// the file and the system's reason.
Result<void> replace_program_files(const std::filesystem::path& folder, std::span<const ProgramFile> files);

// Whether the system is shutting down or restarting right now (logind's PreparingForShutdown);
// false when that cannot be told (without GIO, one line on `log` says why).
bool system_shutting_down(base::Logger& log);

}  // namespace lumo::platform
