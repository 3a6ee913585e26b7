#include "platform/ProgramContext.h"

#include "platform/ChildSearchPath.h"
#include "platform/GitDiscovery.h"
#include "platform/Home.h"

namespace lumo::platform {

ProgramContext ProgramContext::native() {
  EnvVars env = EnvVars::process();
  std::optional<std::filesystem::path> home = home_dir();
  return ProgramContext{SearchRules::native(),
                        env,
                        ChildSearchPath::process().current(),
                        home,
                        LoginEnvironment::of_user(home, env),
                        &GitLocator::process(),
                        &base::Logger::standard()};
}

}  // namespace lumo::platform
