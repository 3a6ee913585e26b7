#include "platform/ProgramContext.h"

#include "platform/ChildSearchPath.h"
#include "platform/Home.h"

namespace lumo::platform {

ProgramContext ProgramContext::native(GitLocator* git, base::Clock& clock, base::Logger& log) {
  EnvVars env = EnvVars::process();
  std::optional<std::filesystem::path> home = home_dir();
  return ProgramContext{SearchRules::native(),
                        env,
                        ChildSearchPath::process().current(),
                        home,
                        LoginEnvironment::of_user(home, env, clock),
                        git,
                        &clock,
                        &log};
}

}  // namespace lumo::platform
