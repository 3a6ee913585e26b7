// The workspace record: `<id>.json` in a project's workspaces folder, the result of the
// workspace commands, and the bodies of the merged-work archive commands.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// The workspace's merged pull request.
struct Merged {
  std::uint64_t pr = 0;
  std::string head;
  bool open = false;  // the merged-work archive looks only at open merges

  bool operator==(const Merged&) const = default;
};

// One working folder of a project: the project folder itself (the root workspace, "main") or a
// git worktree made for a chat. Members are in key order, which is the file format.
struct Workspace {
  std::string id;  // also the file's base name
  std::string folder;
  std::string name;
  std::string directory;
  std::string branch;
  std::string base_branch;
  std::optional<std::string> base_commit;
  std::string state;  // "creating", "active", "archived"
  std::optional<std::string> archive_ref;
  bool implicit = false;  // the root workspace
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::optional<JsonValue> git_status;  // as the workspace code computed it
  std::optional<std::string> pinned;    // set and cleared together with pinned_at
  std::optional<std::uint64_t> pinned_at;
  std::optional<std::uint16_t> port_base;
  std::optional<Merged> merged;
  std::optional<std::string> branch_prefix;
  bool naming = false;  // still waits to be named from its chat

  bool operator==(const Workspace&) const = default;
};

// Reads one whole workspace file (an object, or the array of its values in key order); only
// white space may follow.
Result<Workspace> parse_workspace_json(std::string_view text);

// The indented text of the workspace file.
std::string workspace_json_pretty(const Workspace& workspace);
// The compact text: the result of the commands that answer with one workspace.
std::string workspace_response(const Workspace& workspace);
// The same keys, order and omissions as a JSON value, for larger results.
nlohmann::ordered_json workspace_to_value(const Workspace& workspace);

// A merged workspace the archive kept, and why ("" when no reason was given).
struct KeptWorkspace {
  std::string name;
  std::string why;

  bool operator==(const KeptWorkspace&) const = default;
};

// The result of archiving every merged workspace of a project.
struct ArchiveMergedList {
  std::vector<std::string> archived;  // names, in the order they were handled
  std::vector<KeptWorkspace> kept;
};

// The result of archiving one merged workspace.
struct ArchiveMergedOne {
  bool archived = false;
  std::optional<std::string> why;  // null when there is no reason
  std::string name;
};

std::string workspaces_archive_merged_response(const ArchiveMergedList& result);
std::string workspace_archive_merged_response(const ArchiveMergedOne& result);

}  // namespace lumo::records
