/*
 * Answers both questions by running git in the work tree and comparing or parsing the raw bytes it
 * prints. The link check turns every failure into false, while the ignore check passes git's
 * failure on as an error.
 */
#include "snapshot/WorktreeChecks.h"

#include "base/Text.h"
#include "platform/PathText.h"
#include "workspace/GitRunner.h"

#include <system_error>

namespace lumo::snapshot {

namespace fs = std::filesystem;

bool link_matches_blob(const GitRunner& git, const fs::path& folder, std::string_view blob, const fs::path& link) {
  // The id goes after "--end-of-options", so text that begins with "-" is never an option.
  auto bytes = git.run_git_bytes(folder, {"cat-file", "--end-of-options", "blob", std::string(blob)});
  if (!bytes) return false;
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  // The comparison is exact: `cat-file` prints the blob without adding a newline, so nothing is
  // trimmed.
  return platform::to_forward_slashes(base::path_text(target)) == *bytes;
}

Result<std::set<std::string>> git_ignored_paths(const GitRunner& git, const fs::path& top,
                                                const std::vector<std::string>& paths) {
  if (paths.empty()) return std::set<std::string>();
  std::string input;
  for (const auto& path : paths) {
    // Paths are separated by NUL, matching "-z", because a file name may hold a newline: "a" and
    // "b" go in as a, NUL, b.
    if (!input.empty()) input += '\0';
    input += path;
  }
  GitRunOutput output = TRY(run_git_piped(git, top, {}, {}, {"check-ignore", "-z", "--stdin"}, std::move(input)));
  // 0: some paths are ignored, 1: none is; anything else is git's failure.
  if (static_cast<std::int32_t>(output.status) > 1) return Error(std::move(output.stderr_text));
  std::set<std::string> ignored;
  const std::string text = base::to_valid_utf8(output.stdout_bytes);
  for (auto piece : base::split(text, '\0'))
    if (!piece.empty()) ignored.emplace(piece);
  return ignored;
}

}  // namespace lumo::snapshot
