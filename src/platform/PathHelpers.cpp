/*
 * Holds small, independent rules for paths and names; the only state is the flag that limits the
 * Git Bash notice to one per process.
 */
#include "platform/PathHelpers.h"

#include "base/Log.h"
#include "base/Text.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace lumo::platform {

std::vector<std::string> paths_missing(const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    // The overload taking an error code doesn't throw on a file system error, so one unreadable
    // path can't end the loop.
    std::error_code error;
    // status() follows links, so a link to a missing target counts as missing.
    std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(path), error);
    if (error || status.type() == std::filesystem::file_type::not_found) missing.push_back(path);
  }
  return missing;
}

static std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '"')
    text.remove_suffix(1);
  return text;
}

std::string normalize_path_entry(std::string_view entry, const ExpandEnvFn& expand) {
  // For example, ` "C:/Tools/" ` becomes C:/Tools/ here and C:\Tools at the end. With an empty
  // `expand`, %NAME% references stay as written.
  std::string_view bare = base::trim(strip_quotes(base::trim(entry)));
  std::string text = expand ? expand(bare) : std::string(bare);
  for (char& c : text)
    if (c == '/') c = '\\';
  while (!text.empty() && text.back() == '\\')
    text.pop_back();
  return text;
}

bool is_root_bin_dir(std::string_view folder, std::string_view root) {
  if (!folder.starts_with(root)) return false;
  std::string_view rest = folder.substr(root.size());
  // The whole remainder must match: with the root C:\Git, the folder C:\GitHub\bin leaves
  // "Hub\bin" and is refused.
  return rest == "\\bin" || rest == "\\usr\\bin";
}

bool is_npm_name(std::string_view text) {
  if (text.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character has the stricter rule: "a.b_c" passes, ".bin" and "_x" don't.
  if (!lower_or_digit(text.front()) && text.front() != '~' && text.front() != '-') return false;
  for (char c : text.substr(1)) {
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

void git_bash_missing_notice(base::Logger& logger) {
  static std::once_flag once;
  std::call_once(once, [&] {
    logger.line(
        "[lumo] Git Bash isn't installed (Git for Windows): shell scripts run in cmd.exe, which may not "
        "understand them");
  });
}

}  // namespace lumo::platform
