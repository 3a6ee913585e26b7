/*
 * Finds the file behind a program name by string rules and file checks, with the style in
 * SearchRules rather than the running system choosing the Windows or the POSIX branch. A search
 * starts in find_program, which refuses some names outright, splits the rest, and looks either in
 * the name's own folder alone or through a list of folders in order, where the first hit wins.
 * Both ways end in find_in_dir, which builds candidate paths for one folder and lets
 * is_runnable_file judge them. Nothing is kept between calls, and a file that can't be looked at
 * counts as not found.
 */
#include "platform/ProgramSearch.h"

#include "base/Text.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

bool is_name_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Looser than is_file: whatever exists and is not a folder passes, not just a regular file. A link
// that leads nowhere fails.
bool is_file_following_links(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Extensions that make a name complete. ".ps1" is here but not in kDefaultPathext, so "x.ps1" can
// be found by its full name while "x" never leads to it.
constexpr std::string_view kRunnable[] = {".com", ".exe", ".bat", ".cmd", ".ps1"};
// Both the filter for PATHEXT and its replacement, so the order here is the order tried when
// PATHEXT gives nothing.
constexpr std::string_view kDefaultPathext[] = {".com", ".exe", ".bat", ".cmd"};

}  // namespace

SearchRules SearchRules::posix() {
  return {};
}

SearchRules SearchRules::windows(std::optional<std::string> pathext,
                                 std::vector<std::filesystem::path> own_folders) {
  SearchRules rules;
  rules.style = PathStyle::Windows;
  rules.pathext = std::move(pathext);
  rules.own_folders = std::move(own_folders);
  return rules;
}

bool is_rooted_or_drive_relative(std::string_view name, PathStyle style) {
  if (style != PathStyle::Windows || name.empty()) return false;
  // The size test also keeps name[1] in range: "\" and "\tools" are rooted, "\\server" is not.
  if (is_name_separator(name[0], style)) return name.size() == 1 || !is_name_separator(name[1], style);
  if (name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':')
    return name.size() == 2 || !is_name_separator(name[2], style);
  return false;
}

bool is_absolute_name(std::string_view name, PathStyle style) {
  if (style == PathStyle::Posix) return name.starts_with('/');
  if (name.size() >= 2 && is_name_separator(name[0], style) && is_name_separator(name[1], style)) return true;
  return name.size() >= 3 && is_drive_letter(name[0]) && name[1] == ':' && is_name_separator(name[2], style);
}

// Cuts at the last separator: "/usr/bin/git" gives "/usr/bin" and "git". "tools/" gives an empty
// file name, which find_program refuses.
std::pair<std::string, std::string> split_program_name(std::string_view name, PathStyle style) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (is_name_separator(name[i], style)) last = i;
  if (last == std::string_view::npos) return {"", std::string(name)};
  std::string folder(name.substr(0, last));
  if (folder.empty()) folder = std::string(name.substr(0, 1));  // "/x": the root
  return {folder, std::string(name.substr(last + 1))};
}

std::vector<std::string> split_search_path(std::string_view value, PathStyle style) {
  std::vector<std::string> entries;
  if (style == PathStyle::Posix) {
    std::size_t start = 0;
    while (true) {
      std::size_t colon = value.find(':', start);
      // At the last entry colon is npos, and substr clamps the huge count to the end of the text.
      // "/a::/b" gives "/a", "" and "/b"; an empty value gives one empty entry.
      entries.emplace_back(value.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    return entries;
  }
  std::string current;
  // A quote may open or close in mid-entry: "C:\a;b";D:\c gives C:\a;b and D:\c. One left open
  // keeps every later ";" inside the last entry.
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next entry.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

std::vector<std::string> pathext_extensions(const std::optional<std::string>& pathext) {
  std::vector<std::string> out;
  // A value that is not valid UTF-8 is treated like one that is not set.
  if (pathext && base::is_valid_utf8(*pathext)) {
    std::string_view rest = *pathext;
    while (true) {
      std::size_t semi = rest.find(';');
      std::string piece = base::ascii_lower(base::trim(rest.substr(0, semi)));
      // ".EXE; .py;.exe" ends as ".exe" alone: ".py" is not known and the second ".exe" is a
      // repeat.
      bool known = std::find(std::begin(kDefaultPathext), std::end(kDefaultPathext), piece) !=
                   std::end(kDefaultPathext);
      if (known && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(piece);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  if (out.empty()) out.assign(std::begin(kDefaultPathext), std::end(kDefaultPathext));
  return out;
}

std::string_view path_file_name(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> lowercase_extension(std::string_view path) {
  std::string_view name = path_file_name(path);
  std::size_t dot = name.rfind('.');
  // Only the file name is looked at, so "a.b/tool" has no extension. "tool." gives ".", which is
  // not in kRunnable.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return base::ascii_lower(name.substr(dot));
}

std::optional<std::string> shebang_line(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // The length test comes first: it covers a failed read (-1) and files too short to fill the two
  // bytes compared.
  if (n < 2 || buffer[0] != '#' || buffer[1] != '!') return std::nullopt;
  std::string_view rest(buffer + 2, static_cast<std::size_t>(n) - 2);
  rest = rest.substr(0, rest.find('\n'));
  // A bare "#!" line gives an empty string, not nullopt, so find_in_dir still counts the file as a
  // script.
  return std::string(base::trim(base::to_valid_utf8(rest)));
}

std::filesystem::path windows_powershell_exe(const SearchRules& rules) {
  if (!rules.own_folders.empty()) {
    std::filesystem::path candidate =
        rules.own_folders.front() / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    if (is_file_following_links(candidate)) return candidate;
  }
  return "powershell.exe";
}

namespace {

// One folder's search, with the extension list made once for a whole search.
std::optional<std::filesystem::path> find_in_dir(const std::filesystem::path& folder, std::string_view name,
                                                 const SearchRules& rules,
                                                 const std::vector<std::string>& extensions) {
  // Also stops names with a relative folder: "tools/x" arrives here with "tools" and finds
  // nothing, whatever the current folder holds.
  if (!folder.is_absolute()) return std::nullopt;
  std::filesystem::path candidate = folder / std::string(name);
  if (rules.style == PathStyle::Posix) {
    if (is_runnable_file(candidate, rules.style)) return candidate;
    return std::nullopt;
  }
  auto extension = lowercase_extension(candidate.string());
  // A complete name gets one try: when "tool.cmd" is missing, "tool.cmd.exe" is not looked for.
  if (extension && std::find(std::begin(kRunnable), std::end(kRunnable), *extension) != std::end(kRunnable)) {
    if (is_runnable_file(candidate, rules.style)) return candidate;
    return std::nullopt;
  }
  for (const std::string& ext : extensions) {
    // Appended to the whole name: "tool.old" becomes "tool.old.cmd", never "tool.cmd".
    std::filesystem::path with_ext = candidate;
    with_ext += ext;
    if (is_runnable_file(with_ext, rules.style)) return with_ext;
  }
  // Comes last, so where npm puts "tool" and "tool.cmd" side by side, the ".cmd" wins. The file is
  // opened only once it is known not to be a folder.
  if (is_runnable_file(candidate, rules.style) && shebang_line(candidate)) return candidate;
  return std::nullopt;
}

// The POSIX list stays empty because find_in_dir returns before reading it.
std::vector<std::string> extensions_for(const SearchRules& rules) {
  return rules.style == PathStyle::Windows ? pathext_extensions(rules.pathext) : std::vector<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> find_exe_in_dir(const std::filesystem::path& folder,
                                                     std::string_view name, const SearchRules& rules) {
  return find_in_dir(folder, name, rules, extensions_for(rules));
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value,
                                                  const SearchRules& rules) {
  if (is_rooted_or_drive_relative(name, rules.style)) return std::nullopt;
  auto [folder, file] = split_program_name(name, rules.style);
  if (file.empty() || !base::is_valid_utf8(file)) return std::nullopt;
  // A name with a folder never falls back to the search path.
  if (!folder.empty()) return find_exe_in_dir(folder, file, rules);
  std::vector<std::string> extensions = extensions_for(rules);
  if (rules.style == PathStyle::Windows) {
    std::string lower = base::ascii_lower(file);
    // Answered ahead of every folder search, so a "powershell.exe" on the search path is not
    // considered. The result may be the bare name, which callers can't take for an absolute path.
    if (lower == "powershell" || lower == "powershell.exe") return windows_powershell_exe(rules);
    for (const auto& own : rules.own_folders)
      if (auto found = find_in_dir(own, file, rules, extensions)) return found;
  }
  for (const std::string& entry : split_search_path(path_value, rules.style)) {
    std::filesystem::path dir(entry);
    // POSIX shells read an empty entry as the current folder; here it is passed over, like "bin"
    // or ".".
    if (entry.empty() || !dir.is_absolute()) continue;
    // Folder order outranks extension order: a "tool.cmd" in the first folder beats a "tool.exe"
    // in the second.
    if (auto found = find_in_dir(dir, file, rules, extensions)) return found;
  }
  return std::nullopt;
}

}  // namespace lumo::platform
