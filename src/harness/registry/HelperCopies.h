// The copies of the helper program in the helper tools folder, one per tool name, made once per
// start of the app and only when the program changed: a stamp file records which program (path,
// size, last-write time) the copies were made from. Copies are hard links of one staged copy where
// the file system allows, each renamed over its tool's name, so a running copy keeps running.
// Every app process installs under one file lock, so two never interleave.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/PathText.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace lumo::harness {

inline constexpr std::string_view kHelperStampFile = "lumo_helper.stamp";
inline constexpr std::string_view kHelperInstallLock = "Lumo-skill-helper-install";
inline constexpr std::chrono::milliseconds kHelperInstallWait{60'000};

// The stamp text of a program: "<path> <size> <last-write ns since 1970>\n" (0 before 1970).
Result<std::string> helper_stamp_text(const std::filesystem::path& source);

struct HelperInstall {
  std::filesystem::path source;  // the program to copy
  std::filesystem::path folder;  // the helper tools folder
  // The lock's name, "<data folder>/Lumo-skill-helper-install" (FileLock adds ".lock").
  std::filesystem::path lock;
  platform::PathStyle style = platform::native_path_style();
};

// Makes the seven copies; true when copies were (re)written, false when all seven were there
// and the stamp matched. A copy that can't take its name even after the old one was moved to
// ".old/<tool>-<uuid>" fails (the others are still made) and the stamp is not written, so the
// next start tries again. Another process holding the lock for 60 s: a TimedOut error "another
// install of the skill's helpers is still running".
Result<bool> install_skill_helpers(const HelperInstall& install, base::Clock& clock);

}  // namespace lumo::harness
