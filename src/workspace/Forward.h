// Forward declarations of the workspace group's types, for headers that only name them.
#pragma once

namespace lumo::workspace {

class GitArgs;
class GitIdentity;
class GitRunner;
class SetupTable;
struct StatusPaths;

}  // namespace lumo::workspace
