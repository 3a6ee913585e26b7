// The one git runner of the application, with what it is made of.
#pragma once

#include "platform/DataFolder.h"
#include "platform/GitDiscovery.h"
#include "platform/PathText.h"
#include "platform/QuitJobs.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"

namespace lumo::app::detail {

struct GitParts {
  GitParts(platform::DataFolder& data, base::Clock& clock, base::Logger& log) : data(data), clock(clock), log(log) {}

  // What they are made with, from the parts made before.
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;

  // The one git runner: the git the user pinned, and the user's identity on the commits it makes
  // (worked out by a runner of its own, which carries none).
  platform::GitLocator git_locator{data, platform::native_path_style(), clock, log};
  workspace::GitIdentity git_identity{data, workspace::GitRunner(clock, log, {.pinned_git = &git_locator})};
  // Network commands end with the quit rather than hold it up; the others are let finish, and end
  // only when the quit's last wait would wait on them for ever.
  platform::QuitJobs quit_jobs{clock};
  platform::QuitJobs local_quit_jobs{clock};
  workspace::GitRunner git{clock,
                           log,
                           {.pinned_git = &git_locator,
                            .identity = &git_identity,
                            .quit_jobs = &quit_jobs,
                            .local_quit_jobs = &local_quit_jobs}};
};

}  // namespace lumo::app::detail
