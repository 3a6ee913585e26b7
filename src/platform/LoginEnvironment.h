// The environment a new login session would get now, which may differ from the one Lumo was
// started with: installers put folders on the user's search path while Lumo runs. On Linux it
// is read from "/etc/environment" and the user's "environment.d" files. The Windows forms of
// reference expansion ("%NAME%") are kept as text rules.
#pragma once

#include "base/Forward.h"
#include "platform/EnvVars.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

using EnvLookupFn = std::function<std::optional<std::string>(std::string_view name)>;
using EnvMap = std::map<std::string, std::string, std::less<>>;

// Windows' expansion of "%NAME%" references: a reference whose name `lookup` finds is replaced
// by the value; any other text, "%%" included, is kept as written.
std::string expand_env_strings(std::string_view text, const EnvLookupFn& lookup);
// The expansion Windows gives a new process: first `expand_env_strings` with `process`; then
// each "%NAME%" left is looked up in `stored` (the variables kept for new processes) and
// replaced by its value expanded with `process`. A name holding ";" is no name: its first "%" is
// copied and scanning goes on after it. Names found nowhere stay, with both "%".
std::string expand_env_references(std::string_view text, const EnvLookupFn& process,
                                  const EnvLookupFn& stored);

// Applies the lines of "/etc/environment" to `vars`: KEY=VALUE, an optional "export " in front,
// one pair of surrounding quotes removed, no expansion; blank lines and "#" comments skipped.
void apply_etc_environment(std::string_view text, EnvMap& vars);
// Applies one "environment.d" file to `vars`: KEY=VALUE lines whose values may refer to
// variables set before as $NAME, ${NAME}, ${NAME:-default} or ${NAME:+alternate}; a value in
// double quotes keeps its spaces (\" \\ \$ escapes), one in single quotes is taken as written.
void apply_environment_d(std::string_view text, EnvMap& vars);

class LoginEnvironment {
 public:
  // `system_file` is read first, then the "*.conf" files of `user_folder` in name order; `clock`
  // times the retries of a refused read.
  LoginEnvironment(std::filesystem::path system_file, std::filesystem::path user_folder, base::Clock& clock);
  // "/etc/environment" and "<config home>/environment.d" (XDG_CONFIG_HOME, else ~/.config);
  // without a home folder only the system file.
  static LoginEnvironment of_user(const std::optional<std::filesystem::path>& home, const EnvVars& env,
                                  base::Clock& clock);

  // Every variable the files set, as a new login would have them.
  EnvMap variables() const;
  // The search path a new login would get; nullopt when none is set or it holds no folder.
  std::optional<std::string> registry_path_var() const;
  // The folder of the user's own files ("environment.d").
  const std::filesystem::path& user_folder() const { return m_user_folder; }

 private:
  std::filesystem::path m_system_file;
  std::filesystem::path m_user_folder;
  base::Clock* m_clock;
};

}  // namespace lumo::platform
