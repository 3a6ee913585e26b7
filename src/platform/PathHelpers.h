// Small path and name rules that several subsystems share: which paths are gone, the normal form
// of a PATH entry, Git for Windows' bin folders, one part of an npm package name, and the
// once-per-process notice that Git Bash is missing. The Windows text rules are kept as they are
// written for Windows; callers on other systems decide whether they apply.
#pragma once

#include "base/Forward.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// The given paths, in order and with repeats, about which the file system gives no information:
// missing, a link whose target is missing, or metadata that cannot be read.
std::vector<std::string> paths_missing(const std::vector<std::string>& paths);

// Expands the %NAME% references of a text (the system's environment, then the stored one).
using ExpandEnvFn = std::function<std::string(std::string_view)>;

// The normal form of one entry of a Windows PATH value, compared by exact text: trimmed of white
// space, of surrounding double quotes and of white space again; %NAME% references expanded by
// `expand`; "/" turned into "\"; every trailing "\" removed.
std::string normalize_path_entry(std::string_view entry, const ExpandEnvFn& expand);

// True when `folder` is `root` + "\bin" or `root` + "\usr\bin", byte for byte (Git for Windows'
// folders). Both are given in the same normal form.
bool is_root_bin_dir(std::string_view folder, std::string_view root);

// One part of an npm package name (the name, or a scoped name's scope): a lower-case ASCII letter,
// a digit, "~" or "-" first, then lower-case ASCII letters, digits, "-", ".", "_" or "~".
bool is_npm_name(std::string_view text);

// The first call in the process writes that Git Bash is missing and shell scripts run in cmd.exe;
// later calls, from any thread, do nothing.
void git_bash_missing_notice(base::Logger& logger);

}  // namespace lumo::platform
