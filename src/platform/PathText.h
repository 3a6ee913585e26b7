// Path texts: the one comparison key for paths, the containment tests that agree with it, and
// the normal form of an entry of a Windows PATH value.
// Pure text, no file-system access. Windows forms (verbatim prefixes, backslashes, any letter
// case) are handled under PathStyle::Windows; at run time the native style applies, and on
// Linux paths compare byte for byte apart from trailing separators.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

enum class PathStyle { Posix, Windows };

// The style of the system we run on.
PathStyle native_path_style();

// The name of the file that reads as empty and swallows writes: "NUL" on Windows, "/dev/null"
// elsewhere. Settings that name a file (git's diff.orderFile) use it to mean "none".
std::string_view null_device(PathStyle style = native_path_style());

// "\\?\UNC\server\share" becomes "\\server\share"; "\\?\C:\x" becomes "C:\x"; others unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// The final component of a path as text (trailing separators ignored; "\\" separates too in the
// Windows style); empty for a root, a bare drive, a path ending in "..", or one without
// components. Bytes that are not UTF-8 become U+FFFD.
std::string path_last_component(std::string_view path, PathStyle style = native_path_style());

// Every backslash replaced by a forward slash.
std::string to_forward_slashes(std::string_view text);

// The key program folders are compared by: lower-cased (Unicode), every trailing backslash and "/"
// removed: "C:\Program Files\" gives "c:\program files"; a text of separators only gives "".
std::string program_folder_key(std::string_view folder);

// The comparison key of a path, never shown. Windows: verbatim prefix stripped, backslashes to
// forward slashes, trailing forward slashes removed, A-Z lower-cased. Posix: trailing forward
// slashes removed.
std::string path_compare_key(std::string_view path, PathStyle style = native_path_style());

// True when `path` equals `folder` or lies below it (by their comparison keys).
bool path_is_within(std::string_view path, std::string_view folder, PathStyle style = native_path_style());
// Native paths compare through their UTF-8 text. A template, so that texts (std::string, literals)
// never reach it through the converting constructor of std::filesystem::path and make calls ambiguous.
template <std::same_as<std::filesystem::path> Path>
bool path_is_within(const Path& path, const Path& folder, PathStyle style = native_path_style()) {
  const std::u8string p = path.u8string();
  const std::u8string f = folder.u8string();
  return path_is_within(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()),
                        std::string_view(reinterpret_cast<const char*>(f.data()), f.size()), style);
}

// The rest of `path` below `folder` (possibly empty), keeping the path's own separators and
// case; nullopt when the path is not below the folder or equals it.
std::optional<std::string> path_under_prefix(std::string_view path, std::string_view folder,
                                             PathStyle style = native_path_style());

// Expands the %NAME% references of a text (the system's environment, then the stored one).
using ExpandEnvFn = std::function<std::string(std::string_view)>;

// The normal form of one entry of a Windows PATH value, compared by exact text: trimmed of white
// space, of surrounding double quotes and of white space again; %NAME% references expanded by
// `expand`; "/" turned into "\"; every trailing "\" removed.
std::string normalize_path_entry(std::string_view entry, const ExpandEnvFn& expand);

// For a Windows verbatim path as the file system resolves it ("\\?\C:\..." or "\\?\UNC\..."):
// the ordinary form when every component is safe in it (plain names, no reserved device names,
// no forbidden characters, no trailing dot or space, at most 260 UTF-16 units in all),
// otherwise the verbatim text unchanged. Other texts come back unchanged.
std::string windows_ordinary_form(std::string_view verbatim_path);

// The lexical form of a path in Windows' reading: "/" read as "\", "." components dropped, ".."
// removing the ordinary component before it (kept when there is none), the prefix ("C:" or
// "\\server\share") and the root kept, components joined by "\". No file-system access.
std::string lexical_path_form(std::string_view path);
// The first of `paths` whose lexical form equals that of `path`, compared byte for byte (letter
// case counts); nothing when none does.
std::optional<std::string> find_path_in_list(const std::vector<std::string>& paths, std::string_view path);

}  // namespace lumo::platform
