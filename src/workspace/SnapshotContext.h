// What the workspace operations that take or put back snapshots work with: the user's data folder
// (with its clock and logger), the git runner and the snapshot services. All must outlive each
// call.
#pragma once

#include "platform/Forward.h"

namespace lumo::workspace {

class GitRunner;
class SnapshotServices;

struct SnapshotContext {
  const platform::DataFolder& data;
  const GitRunner& git;
  SnapshotServices& snapshots;
};

}  // namespace lumo::workspace
