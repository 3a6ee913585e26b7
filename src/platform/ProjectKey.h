// Names derived from a project's folder path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// A key made only of ASCII letters, digits and "-", the name Claude Code gives a project's folder:
// the path without a verbatim prefix, as UTF-16 code units (bytes that are not UTF-8 read as
// U+FFFD), every unit that is not an ASCII letter or digit turned into "-" (so an emoji gives
// two). A key longer than 200 characters is cut to 200 and followed by "-" and, in base 36, the
// absolute value of the 32-bit Java string hash of the path's units.
std::string project_folder_key(std::string_view path);

// The name of a project's data folder: project_folder_key of the canonical path, "-", and the
// first 8 hex digits of the SHA-256 of that path, so "/a/my.app" and "/a/my-app" never share one.
std::string project_data_key(std::string_view canonical_path);

// The name a project's data folder had before the key followed Claude Code's rule for characters
// beyond U+FFFF and for long keys: one "-" per code point (per byte when the path is not UTF-8),
// and a key over 200 characters cut and followed by "-" and 16 hex digits of the path's SHA-256.
// Only for finding a data folder made under it.
std::string earlier_project_data_key(std::string_view canonical_path);

// The name of Claude Code's folder for a project: project_folder_key of the canonical path, so a
// project reached through a link shares its target's folder. nullopt when the path does not
// exist or can't be resolved.
std::optional<std::string> claude_project_key(std::string_view project_path);

// "<home>/.claude/projects/<claude_project_key>", where Claude Code keeps the session files of
// sessions run in that folder. Neither created nor checked; nullopt without a home or a key.
std::optional<std::filesystem::path> claude_project_dir(const std::optional<std::filesystem::path>& home,
                                                        std::string_view project_path);

}  // namespace lumo::platform
