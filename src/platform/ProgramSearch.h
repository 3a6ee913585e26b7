// Finding the file a program name stands for. The current folder is never searched and relative
// folders on the search path are skipped. On Windows the rules are those of its command search
// with four differences: only ".com", ".exe", ".bat" and ".cmd" are tried from PATHEXT, a name
// that already has one of these (or ".ps1") is taken as it is, Windows' own folders come first,
// and a file without such an extension counts when it is a "#!" script. On Linux a program is
// an executable file of that exact name. The search only finds files; how a found file is
// started is program resolution's (ProgramResolution.h).
#pragma once

#include "platform/PathText.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// Which system's search rules apply.
struct SearchRules {
  PathStyle style = PathStyle::Posix;
  std::optional<std::string> pathext;              // Windows: the value of PATHEXT, when set
  std::vector<std::filesystem::path> own_folders;  // Windows: the system and Windows folders

  static SearchRules posix();
  static SearchRules windows(std::optional<std::string> pathext,
                             std::vector<std::filesystem::path> own_folders);
  // The rules of the system Lumo runs on.
  static SearchRules native();
};

// Windows: a name that starts with one separator (not two), or with a drive letter and a colon
// not followed by a separator ("C:", "C:tools\x.exe"). Such names are never searched. Always
// false under POSIX rules.
bool is_rooted_or_drive_relative(std::string_view name, PathStyle style);
// Whether the name is an absolute path by the style's rules (Windows: "C:\..." or "\\server\...").
bool is_absolute_name(std::string_view name, PathStyle style);
// The name split into its folder part (empty for a bare name) and its file name.
std::pair<std::string, std::string> split_program_name(std::string_view name, PathStyle style);

// The file that `name` stands for: in the name's own folder when it has one, else in the
// search path `path_value`.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value,
                                                  const SearchRules& rules);
// The file for `name` in one folder; nothing when the folder is not absolute.
std::optional<std::filesystem::path> find_exe_in_dir(const std::filesystem::path& folder,
                                                     std::string_view name, const SearchRules& rules);
// The folders of a search-path value: Windows splits at ";" outside double quotes (which are
// removed), POSIX at ":". Entries are kept as they are, empty ones included.
std::vector<std::string> split_search_path(std::string_view value, PathStyle style);
// The extensions tried for a name without one: those of `pathext` that are ".com", ".exe",
// ".bat" or ".cmd" (trimmed, lowercased, once each, in order), or all four when none is left.
std::vector<std::string> pathext_extensions(const std::optional<std::string>& pathext);

// The system folder and the Windows folder (none on other systems).
std::vector<std::filesystem::path> windows_own_folders();
// Windows PowerShell in the first own folder when it is there, else the bare "powershell.exe".
std::filesystem::path windows_powershell_exe(const SearchRules& rules);
// The file name at the end of a path, after its last "/" or "\\" (the whole text without one).
std::string_view path_file_name(std::string_view path);
// Whether the path names a regular file (links followed); false when that can't be checked.
bool is_file(const std::filesystem::path& path);
// The extension of the file name, lowercased, with its dot (".exe"); nothing without one (a
// name whose only dot is its first character has none).
std::optional<std::string> lowercase_extension(std::string_view path);
// Windows: an entry that is not a folder and not a link that leads nowhere. POSIX: a regular
// file that Lumo may execute.
bool is_runnable_file(const std::filesystem::path& path, PathStyle style);
// The text after "#!" on a script's first line (within its first 256 bytes), trimmed.
std::optional<std::string> shebang_line(const std::filesystem::path& path);

}  // namespace lumo::platform
