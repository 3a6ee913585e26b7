// Forward declarations of the snapshot group's types, for headers that only name them.
#pragma once

namespace lumo::snapshot {

struct GitRunOutput;
struct RepoLocation;
class RestoreClaim;
class TempGitFile;

}  // namespace lumo::snapshot
