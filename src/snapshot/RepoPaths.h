// Which repository-relative paths a restore may write, and the one text for a failed file
// operation. A restore writes, moves and deletes by path, so every path it acts on must name the
// repository's own entry and nothing else: no device names, no alias of ".git", no names that
// Windows trims silently, and nothing reached through a link or junction inside the work tree
// (so a link planted in the tree can never send a write outside it).
#pragma once

#include "base/Error.h"
#include "base/Result.h"
#include "workspace/Forward.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// True when Lumo won't write an entry of this name: empty, "." or "..", control or reserved
// characters, a trailing space or dot, ".git" in any case, git's short alias "git~<n>", a Windows
// device name (also before a dot: "nul.txt", "aux .txt"), or text that is not valid UTF-8.
bool is_refused_component(std::string_view component);

// The full path of `rel` ("/" between its components) under the top folder `top`, or the
// refusal: a component the rule above refuses ("<rel>: not a path Lumo will write in a repo"), or
// a link or junction on the way ("<link> is a link or junction, and <rel> is under it. ..."). The
// last component may be a link: the caller moves it aside and never writes through it. The
// folder that holds the path must also resolve, links followed, to a folder inside the top.
Result<std::filesystem::path> check_writable_repo_path(const std::filesystem::path& top, std::string_view rel);

// The paths that a restore of the snapshot `commit` over its parent won't take by the rule above:
// of every file the snapshot holds (the restore checks them all, changed or not) and of those it
// removed from its parent; in byte order, git's text when it can't list them.
Result<std::vector<std::string>> unwritable_snapshot_paths(const workspace::GitRunner& git,
                                                           const std::filesystem::path& folder,
                                                           std::string_view commit);

// The same check for the many paths of one restore: the top's own links are resolved once.
class WritablePaths {
 public:
  explicit WritablePaths(std::filesystem::path top);
  Result<std::filesystem::path> check(std::string_view rel) const;

 private:
  std::filesystem::path m_top;
  std::optional<std::filesystem::path> m_real_top;  // none when it can't be resolved
};

// The error for the user when a file operation on `rel` failed, of the failure's kind: "open in
// another program" for access, sharing and lock errors, otherwise "<rel>: <error>".
Error file_error(std::string_view rel, const Error& error);

}  // namespace lumo::snapshot
