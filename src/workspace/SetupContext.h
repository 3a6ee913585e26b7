// What the workspace set-up code works with: the user's data folder (with its clock and logger)
// and the git runner. Both must outlive every call and every set-up thread that uses them.
#pragma once

#include "platform/DataFolder.h"
#include "workspace/GitRunner.h"

namespace lumo::workspace {

struct SetupContext {
  const platform::DataFolder& data;
  const GitRunner& git;

  base::Clock& clock() const { return data.clock(); }
  base::Logger& log() const { return data.log(); }
};

}  // namespace lumo::workspace
