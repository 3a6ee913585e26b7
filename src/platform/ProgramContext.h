// What finding and resolving programs needs to know: the search rules of the system (Windows'
// or POSIX), the environment variables the lookups read, the search path, the home folder, the
// login environment and where the pinned git is kept. `native()` is the running system as it is
// now; tests build their own.
#pragma once

#include "base/Log.h"
#include "platform/EnvVars.h"
#include "platform/LoginEnvironment.h"
#include "platform/ProgramSearch.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::platform {

class GitLocator;

struct ProgramContext {
  SearchRules rules;
  EnvVars env;                                // PATHEXT, HOME and the tool folders' variables
  std::string search_path;                    // the PATH value searched
  std::optional<std::filesystem::path> home;  // the user's home folder
  LoginEnvironment login;                     // where a new login's PATH comes from
  GitLocator* git = nullptr;                  // the pinned git; none: nothing is pinned
  base::Logger* log = &base::Logger::standard();

  PathStyle style() const { return rules.style; }
  // This system: its rules, Lumo's variables, the children's search path as it is now, the
  // user's home and login environment, and the process-wide git locator.
  static ProgramContext native();
};

}  // namespace lumo::platform
