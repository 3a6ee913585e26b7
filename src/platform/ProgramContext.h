// What finding and resolving programs needs to know: the search rules of the system (Windows'
// or POSIX), the environment variables the lookups read, the search path, the home folder, the
// login environment, where the pinned git is kept, and the clock and logger of the lookups.
// `native()` is the running system as it is now; tests build their own. `ProgramLookups` is
// where a part asks for the context each time it looks a program up.
#pragma once

#include "base/Forward.h"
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
  base::Clock* clock = nullptr;               // times the probes lookups run; never null once made
  base::Logger* log = nullptr;                // where lookups write notes; never null once made

  PathStyle style() const { return rules.style; }
  // This system: its rules, Lumo's variables, the children's search path as it is now and the
  // user's home and login environment, with the given pinned git (or none), clock and logger.
  static ProgramContext native(GitLocator* git, base::Clock& clock, base::Logger& log);
};

// Where a part gets the program lookups' context: asked anew at each lookup, so a program
// installed or a search path changed meanwhile is seen.
class ProgramLookups {
 public:
  virtual ProgramContext program_context() const = 0;

 protected:
  ~ProgramLookups() = default;
};

// This system's lookups as they are at each call, with the given pinned git (or none). The git
// locator, clock and logger must outlive this.
class NativeProgramLookups final : public ProgramLookups {
 public:
  NativeProgramLookups(GitLocator* git, base::Clock& clock, base::Logger& log) : m_git(git), m_clock(clock), m_log(log) {}
  ProgramContext program_context() const override { return ProgramContext::native(m_git, m_clock, m_log); }

 private:
  GitLocator* m_git;
  base::Clock& m_clock;
  base::Logger& m_log;
};

}  // namespace lumo::platform
