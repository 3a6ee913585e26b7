// The records tests save most: a worktree workspace and a chat in it.
#pragma once

#include "records/Session.h"
#include "records/Workspace.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace lumo::testing {

// A worktree workspace of the project `folder` in `directory`, on "lumo/<name>" from "main"; not
// saved.
inline records::Workspace worktree_record(const std::filesystem::path& folder, const std::string& id,
                                          const std::string& name, const std::filesystem::path& directory) {
  records::Workspace workspace;
  workspace.id = id;
  workspace.folder = folder.string();
  workspace.name = name;
  workspace.directory = directory.string();
  workspace.branch = "lumo/" + name;
  workspace.base_branch = "main";
  workspace.state = "active";
  workspace.created = 1;
  workspace.updated = 1;
  return workspace;
}

// A Claude Code chat of `folder` (in the workspace `workspace_id`, when given); not saved.
inline records::Session claude_chat_record(const std::filesystem::path& folder, const std::string& id,
                                           std::optional<std::string> workspace_id = std::nullopt) {
  records::Session chat;
  chat.id = id;
  chat.folder = folder.string();
  chat.harness = "claude";
  chat.workspace_id = std::move(workspace_id);
  chat.created = 1;
  chat.updated = 1;
  return chat;
}

}  // namespace lumo::testing
