/*
 * Decides by text alone whether a command is just a helper call or a plain read of a known file. A
 * path is first built in one "/"-separated form and checked for unusual characters, then expanded
 * into its accepted spellings, and the command must match one of them exactly, with nothing after
 * it but plain arguments. Whatever fits no rule is refused, so a new form has to be added on
 * purpose. The two path functions at the end put paths into a form that can be compared or looked
 * up.
 */
#include "harness/registry/HelperCallText.h"

#include "base/CharClasses.h"
#include "base/Text.h"
#include "harness/registry/HelperTools.h"
#include "platform/CommandLineText.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

namespace {

constexpr std::string_view kSafePathExtras = " -./:_";
// Unlike the path set, this one has no space, since a space ends a bare argument. Quotes,
// backslash, "$", ";", "&", "|" and line breaks are in neither set because shells act on them;
// adding one would widen what counts as a plain call.
constexpr std::string_view kPlainArgumentExtras = "!+,-./:=?_";

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
    text.remove_suffix(1);
  return text;
}

bool is_plain(std::string_view text) {
  return base::only_alphanumeric_marks_or(text, kPlainArgumentExtras);
}

// The length of the plain argument at the start of `rest`, up to a space or the end; 0 when
// there is none there.
std::size_t plain_argument_length(std::string_view rest) {
  if (rest.empty()) return 0;
  if (rest[0] == '\'' || rest[0] == '"') {
    // The next quote of the same kind closes the argument, and only a space or the end may follow:
    // "'a b' c" gives 5, while "'a'b" gives 0 because a shell would join the two parts into one
    // word.
    const std::size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return 0;
    if (close + 1 < rest.size() && rest[close + 1] != ' ') return 0;
    std::string_view inside = rest.substr(1, close - 1);
    if (!base::only_alphanumeric_marks_or(inside, " !+,-./:=?_")) return 0;
    return close + 1;
  }
  // Without a space, find gives npos, the largest value, so min picks the end of the text. The
  // caller has already skipped spaces, so a bare argument is at least one character long.
  const std::size_t end = std::min(rest.find(' '), rest.size());
  return is_plain(rest.substr(0, end)) ? end : 0;
}

// Expects "/" separators, so a Windows folder must go through forward_slashes first. "C:/work"
// passes; "C:work" and a share such as "//server/share" do not.
bool is_absolute_text(std::string_view text, platform::PathStyle style) {
  if (style == platform::PathStyle::Windows)
    return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && text[2] == '/';
  return text.starts_with('/');
}

}  // namespace

bool has_unsafe_path_char(std::string_view text) {
  return !base::only_alphanumeric_marks_or(text, kSafePathExtras);
}

std::optional<std::string> helper_file_text_path(std::string_view home_text, std::string_view file) {
  if (home_text.empty()) return std::nullopt;
  // The trimmed view points into the temporary string from forward_slashes, which lives until this
  // statement ends, so the view must not be kept in a variable of its own. `C:\Users\dev\` becomes
  // "C:/Users/dev" before the rest is added.
  std::string path =
      fmt::format("{}/.lumo/skill/lumo/{}", without_trailing_separators(forward_slashes(home_text)), file);
  if (has_unsafe_path_char(path)) return std::nullopt;
  return path;
}

std::vector<std::string> helper_path_spellings(std::string_view path, platform::PathStyle style) {
  // Such a path gets a single accepted spelling; the bare form below would be split into separate
  // words by a shell.
  if (path.find(' ') != std::string_view::npos) return {platform::shell_quoted_path(path)};
  std::vector<std::string> spellings{platform::shell_quoted_path(path), fmt::format("\"{}\"", path),
                                     fmt::format("'{}'", path)};
  if (style == platform::PathStyle::Windows) {
    std::string back(path);
    for (char& c : back)
      if (c == '/') c = '\\';
    spellings.push_back(fmt::format("\"{}\"", back));
    spellings.push_back(fmt::format("'{}'", back));
  }
  spellings.emplace_back(path);
  return spellings;
}

bool runs_with_plain_arguments(std::string_view command, std::string_view spelling) {
  if (!command.starts_with(spelling)) return false;
  std::string_view rest = command.substr(spelling.size());
  if (rest.empty()) return true;
  // Keeps a longer name from matching: after the spelling "/x/tool", the command "/x/tool2" goes
  // on with "2" and is refused.
  if (rest[0] != ' ') return false;
  while (!rest.empty()) {
    while (!rest.empty() && rest[0] == ' ')
      rest.remove_prefix(1);
    if (rest.empty()) break;
    const std::size_t length = plain_argument_length(rest);
    // A length of 0 marks an argument that isn't plain. It has to end the loop here, as removing
    // nothing would repeat the same step for ever.
    if (length == 0) return false;
    rest.remove_prefix(length);
  }
  return true;
}

std::optional<std::string_view> helper_copy_run_by(std::string_view command, std::string_view home_text,
                                                   platform::PathStyle style) {
  // The quote matching above knows no escapes and would take an escaped quote for a closing one,
  // so such a command is refused outright.
  if (home_text.empty() || command.find("\\\"") != std::string_view::npos) return std::nullopt;
  command = base::trim(command);
  // PowerShell needs its call operator "&" to run a quoted path.
  if (command.starts_with("& ")) command.remove_prefix(2);
  for (std::string_view tool : kHelperToolNames) {
    if (tool == "lumo_permit") continue;  // the permission server is never run this way
    // The name is made for the path style and the path for this home, so a program of the same
    // name in another folder doesn't match.
    auto path = helper_file_text_path(home_text, helper_copy_name(tool, style));
    if (!path) continue;
    for (const std::string& spelling : helper_path_spellings(*path, style))
      if (runs_with_plain_arguments(command, spelling)) return tool;
  }
  return std::nullopt;
}

bool is_plain_read_command(std::string_view command, std::string_view path, platform::PathStyle style) {
  std::string_view rest = base::trim(command);
  bool verb = false;
  for (std::string_view word : {"Get-Content ", "cat ", "type "}) {
    if (rest.starts_with(word)) {
      rest.remove_prefix(word.size());
      verb = true;
      break;
    }
  }
  if (!verb) return false;
  if (rest.starts_with("-Raw ")) rest.remove_prefix(5);
  if (rest.ends_with(" -Raw")) rest.remove_suffix(5);
  // The whole remainder must equal one spelling, so a second file, a pipe or a redirection after
  // the path makes the answer no.
  for (const std::string& spelling : helper_path_spellings(path, style))
    if (rest == spelling) return true;
  return false;
}

std::string normalize_path_text(std::string_view text, platform::PathStyle style) {
  const bool windows = style == platform::PathStyle::Windows;
  // Outside Windows a backslash is an ordinary character in a name, so it is left alone there.
  const char separator = windows ? '\\' : '/';
  std::string path(text);
  if (windows)
    for (char& c : path)
      if (c == '/') c = '\\';
  std::string prefix;
  std::string_view rest = path;
  if (windows && rest.starts_with("\\\\")) {
    // A share: "\\server\share" is the prefix.
    std::size_t server_end = rest.find('\\', 2);
    // For `\\server\share\x` the prefix ends before the third single backslash, giving
    // `\\server\share`. A text that stops within the server or share name becomes prefix as a
    // whole, so ".." can never remove part of it.
    std::size_t share_end = server_end == std::string_view::npos ? rest.size() : rest.find('\\', server_end + 1);
    if (share_end == std::string_view::npos) share_end = rest.size();
    prefix = std::string(rest.substr(0, share_end));
    rest.remove_prefix(share_end);
  } else if (windows && rest.size() >= 2 && rest[1] == ':') {
    prefix = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  // Remembered because splitting loses the leading separator; without it `C:\a` and `C:a`, which
  // name different places, would come out alike.
  const bool rooted = rest.starts_with(separator);
  std::vector<std::string_view> parts;
  for (std::string_view part : base::split(rest, separator)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no part left to remove, ".." is dropped, so "/../a" gives "/a". On Windows
      // "C:/a/./b/../c" gives `C:\a\c`.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix;
  if (rooted) out += separator;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::optional<std::array<std::string, 2>> project_skill_file_paths(std::string_view folder,
                                                                   platform::PathStyle style) {
  std::string base = forward_slashes(folder);
  base = std::string(without_trailing_separators(base));
  // The test runs after trimming, so a bare root gives none: "/" has become empty and "C:/" has
  // become "C:", and neither counts as absolute.
  if (has_unsafe_path_char(base) || !is_absolute_text(base, style)) return std::nullopt;
  return std::array<std::string, 2>{fmt::format("{}/.agents/skills/lumo-agent/SKILL.md", base),
                                    fmt::format("{}/.claude/skills/lumo-agent/SKILL.md", base)};
}

}  // namespace lumo::harness
