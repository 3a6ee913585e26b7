// Copying the files that include patterns name from the project folder into a new workspace:
// untracked files such as ".env" that a fresh worktree lacks. Plain file copying: git plays no
// part, so a pattern may also replace a tracked file's copy in the worktree.
//
// A pattern is one line: blank lines, comments ("#"), rooted patterns ("/...") and patterns with
// a ".." segment are ignored; leading "./" is dropped. Without "*" it names one path (a file or a
// folder, copied whole); with "*" only its last segment is a pattern: a prefix, "*", a suffix,
// matched byte for byte against the names in that folder.
//
// Nothing is followed out of the project folder (an entry whose real path, links resolved, lies
// outside it is left out) and nothing is written outside the workspace (see FileCopy.h).
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::workspace {

// Copies what the patterns match from `source` (the project's top folder) into `destination`
// (the workspace's folder), pattern by pattern, the matches of a "*" pattern in path order. Gives
// the relative paths of the entries copied, each once, in the order they were copied; what
// can't be copied is left out, and nothing is reported.
std::vector<std::string> match_include_patterns(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const std::vector<std::string>& patterns);

// Copies the project's own include list (".lumo/settings.toml" and ".lumoinclude" of `top`).
void copy_project_includes(const std::filesystem::path& top, const std::filesystem::path& destination,
                           base::Clock& clock, base::Logger& log);

}  // namespace lumo::workspace
