/*
 * Handles paths purely as text, so Windows paths can be treated on any system and nothing here
 * looks at the disk. The style argument decides whether a backslash separates names and whether
 * letter case counts. Three kinds of result come out: keys meant only for comparing, pieces cut
 * from a path in its original spelling, and rewritten paths. The comparing functions build on
 * path_compare_key or lexical_path_form, and windows_ordinary_form rests on the name checks at the
 * top.
 */
#include "platform/PathText.h"

#include "base/Text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumo::platform {

namespace {

constexpr std::string_view kVerbatim = "\\\\?\\";
// Also starts with kVerbatim, so it has to be tested first; otherwise a share would be cut to
// "UNC\server\share".
constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
// The length of "\\?\C:\", the verbatim prefix of a drive path with its root.
constexpr std::size_t kVerbatimDriveRootLength = 7;
// This limit and the next count UTF-16 units, as Windows does, not bytes.
constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxPathUnits = 260;

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string_view without_trailing_separators(std::string_view text, PathStyle style) {
  while (!text.empty() && is_separator(text.back(), style))
    text.remove_suffix(1);
  return text;
}

// Bytes of the form 10xxxxxx continue a character that began earlier.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end of the text counts as a boundary; a position past the end doesn't.
bool is_char_boundary(std::string_view text, std::size_t n) {
  return n <= text.size() && (n == text.size() || !is_continuation_byte(text[n]));
}

// UTF-16 units of valid UTF-8: one per character, two for those beyond U+FFFF (4-byte forms).
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    if (is_continuation_byte(c)) continue;
    // An "a" followed by one 4-byte character gives 1 + 2 = 3 units, though it takes 5 bytes.
    units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// DOS device names stay reserved whatever follows the last dot: "nul.txt" and "con .log" name
// the devices, so a path holding them only means a file in its verbatim form.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.rfind('.'));
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
    stem.remove_suffix(1);
  const std::string lower = base::ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kPlain = {"aux", "nul", "prn", "con"};
  for (std::string_view reserved : kPlain) {
    if (lower == reserved) return true;
  }
  // "com1" to "com9" and "lpt1" to "lpt9" match; "com10" has five characters and doesn't.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

bool is_forbidden_name_char(char c) {
  // Without the cast, bytes of non-ASCII characters would be negative where char is signed and
  // would be taken for control characters.
  if (static_cast<unsigned char>(c) < 0x20) return true;
  return std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Validity comes first because utf16_length counts correctly only for valid UTF-8.
  if (!base::is_valid_utf8(name) || utf16_length(name) > kMaxNameUnits) return false;
  for (char c : name) {
    if (is_forbidden_name_char(c)) return false;
  }
  // Windows drops these endings from ordinary paths, so "notes." would come to mean "notes", a
  // different file.
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_device_name(name);
}

bool is_verbatim_drive_path(std::string_view path) {
  // The length is tested first, which makes reading positions 4 to 6 valid.
  return path.size() >= kVerbatimDriveRootLength && path.starts_with(kVerbatim) && is_ascii_letter(path[4]) &&
         path[5] == ':' && path[6] == '\\';
}

// Whether "\\?\X:\..." names the same file once "\\?\" is dropped: Windows normalises ordinary
// paths (dots, trailing dots and spaces, device names, the length limit) and verbatim ones not.
bool is_safe_in_ordinary_form(std::string_view verbatim_drive_path) {
  // The text must already have passed is_verbatim_drive_path or been built in that shape: substr
  // throws when it is shorter than the seven characters skipped.
  std::string_view rest = verbatim_drive_path.substr(kVerbatimDriveRootLength);
  // The drive root itself has no names to check.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    // Two backslashes in a row give an empty name here, which is_safe_name refuses.
    if (!is_safe_name(rest.substr(0, end))) return false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    // A trailing backslash leaves one empty name behind.
    if (rest.empty()) return false;
  }
  // The measured text still has its four-character prefix, so the ordinary form of a drive path
  // can have at most 256 units.
  return utf16_length(verbatim_drive_path) <= kMaxPathUnits;
}

}  // namespace

PathStyle native_path_style() {
  return PathStyle::Posix;
}

std::string_view null_device(PathStyle style) {
  return style == PathStyle::Windows ? "NUL" : "/dev/null";
}

// Drops the prefix without asking whether the shorter path still names the same file;
// windows_ordinary_form does ask. "\\?\UNC\srv\share" becomes "\\srv\share".
std::string strip_verbatim_prefix(std::string_view path) {
  if (path.starts_with(kVerbatimUnc)) return "\\\\" + std::string(path.substr(kVerbatimUnc.size()));
  if (path.starts_with(kVerbatim)) return std::string(path.substr(kVerbatim.size()));
  return std::string(path);
}

std::string path_last_component(std::string_view path, PathStyle style) {
  auto separator = [style](char c) { return c == '/' || (c == '\\' && style == PathStyle::Windows); };
  while (!path.empty() && separator(path.back())) path.remove_suffix(1);
  // Walks back to the last separator: "/usr/bin/" has lost its final slash by now and gives "bin",
  // while a path of separators alone gives an empty text.
  std::size_t cut = path.size();
  while (cut > 0 && !separator(path[cut - 1])) --cut;
  std::string_view last = path.substr(cut);
  // A Windows drive ("C:") is a root, not a name.
  if (style == PathStyle::Windows && cut == 0 && last.size() == 2 && last[1] == ':') return {};
  if (last == "..") return {};
  return base::to_valid_utf8(last);
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A key for comparing folders, not a path to open: "C:\Tools\" and "c:\tools" give the same one.
std::string program_folder_key(std::string_view folder) {
  std::string key = base::to_lower(base::to_valid_utf8(folder));
  while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  return key;
}

// On Windows "\\?\C:\Foo\" becomes "c:/foo"; only ASCII letters are folded, so other letters must
// match exactly. The Posix key keeps its case and loses only trailing slashes, which turns "/"
// into an empty key.
std::string path_compare_key(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return std::string(without_trailing_separators(path, style));
  std::string key = to_forward_slashes(strip_verbatim_prefix(path));
  key.resize(without_trailing_separators(key, PathStyle::Posix).size());
  return base::ascii_lower(key);
}

bool path_is_within(std::string_view path, std::string_view folder, PathStyle style) {
  const std::string p = path_compare_key(path, style);
  const std::string f = path_compare_key(folder, style);
  // The separator test keeps "/a/bc" out of "/a/b". The folder "/" has an empty key, so any path
  // starting with a slash is within it.
  return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

std::optional<std::string> path_under_prefix(std::string_view path, std::string_view folder,
                                             PathStyle style) {
  folder = without_trailing_separators(folder, style);
  const std::size_t n = folder.size();
  // The size test also protects the read of path[n] below. A path equal to the folder has nothing
  // under it and gives nullopt.
  if (!is_char_boundary(path, n) || path.size() <= n) return std::nullopt;
  if (!is_separator(path[n], style)) return std::nullopt;
  if (path_compare_key(path.substr(0, n), style) != path_compare_key(folder, style)) return std::nullopt;
  // Cut from the path as given, so its spelling survives: "C:/Work/Src/a.c" under "c:\work" gives
  // "Src/a.c".
  return std::string(path.substr(n + 1));
}

std::string windows_ordinary_form(std::string_view verbatim_path) {
  if (verbatim_path.starts_with(kVerbatimUnc)) {
    // A share is safe under the same rules as a drive path with the same names.
    const std::string_view rest = verbatim_path.substr(kVerbatimUnc.size());
    const std::string as_drive_path = std::string(kVerbatim) + "C:\\" + std::string(rest);
    if (is_safe_in_ordinary_form(as_drive_path)) return "\\\\" + std::string(rest);
    return std::string(verbatim_path);
  }
  if (is_verbatim_drive_path(verbatim_path) && is_safe_in_ordinary_form(verbatim_path)) {
    return std::string(verbatim_path.substr(kVerbatim.size()));
  }
  // Whatever can't be shortened without changing its meaning comes back untouched.
  return std::string(verbatim_path);
}

static std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '"')
    text.remove_suffix(1);
  return text;
}

std::string normalize_path_entry(std::string_view entry, const ExpandEnvFn& expand) {
  std::string_view bare = base::trim(strip_quotes(base::trim(entry)));
  std::string text = expand ? expand(bare) : std::string(bare);
  // Runs after the expansion, so slashes that came from a variable's value are turned too.
  for (char& c : text)
    if (c == '/') c = '\\';
  while (!text.empty() && text.back() == '\\')
    text.pop_back();
  return text;
}

// Resolves "." and ".." and doubled separators without knowing about links: "C:/a/./b/../c"
// becomes "C:\a\c". Letter case is kept.
std::string lexical_path_form(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  std::string_view rest = text;
  std::string prefix;
  // A drive is split off without its backslash, so "C:foo", relative to the drive's current
  // folder, stays different from "C:\foo".
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    prefix = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  } else if (rest.starts_with("\\\\")) {
    // "\\server\share": both names belong to the prefix.
    std::size_t server_end = rest.find('\\', 2);
    // For "\\srv\share\x" the ends are 5 and 11, which makes "\\srv\share" the prefix. When either
    // name runs to the end of the text, the whole text is the prefix.
    std::size_t share_end = server_end == std::string_view::npos ? server_end : rest.find('\\', server_end + 1);
    prefix = std::string(rest.substr(0, share_end));
    rest = share_end == std::string_view::npos ? std::string_view() : rest.substr(share_end);
  }
  const bool rooted = rest.starts_with('\\');
  std::vector<std::string_view> parts;
  for (std::string_view part : base::split(rest, '\\')) {
    if (part.empty() || part == ".") continue;
    // A ".." cancels only a real name before it, so "..\..\a" keeps both.
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string form = prefix;
  if (rooted) form += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) form += '\\';
    form += parts[i];
  }
  return form;
}

// Returns the first match as it is spelled in the list, not in the compared form. Letter case must
// agree.
std::optional<std::string> find_path_in_list(const std::vector<std::string>& paths, std::string_view path) {
  const std::string wanted = lexical_path_form(path);
  for (const auto& candidate : paths)
    if (lexical_path_form(candidate) == wanted) return candidate;
  return std::nullopt;
}

}  // namespace lumo::platform
