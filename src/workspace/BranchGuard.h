// The branch guard: keeps a chat's work on the branch Lumo made for the chat's worktree. After a
// turn it moves work the agent left on another branch back onto the chat's branch (and leaves a
// note for the agent's next request); the user may instead let the chat's branch adopt the
// agent's branch; before a turn whose chat's work was merged it starts the chat's branch again
// from the new base. Each step reports through a "branch" transcript entry. Only chats with a
// worktree workspace of their own take part; the project folder itself is never touched.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// The chat's workspace when it is a worktree of its own whose folder exists; none for a chat
// that can't be read, has no workspace or works in the root workspace.
std::optional<records::Workspace> chat_worktree(const GitRunner& git, const platform::DataFolder& data,
                                                std::string_view folder, std::string_view sid);

// "origin/<base>" when the repository has that remote-tracking branch, else the base itself: what
// a merged chat's branch is compared with and started again from. Nothing is fetched.
std::string base_target(const GitRunner& git, const std::filesystem::path& worktree, std::string_view base);

// {"kind": "branch", "state": state, "text": text}.
nlohmann::ordered_json branch_event(std::string_view state, std::string_view text);

// The pending notes for the agents, one per chat (a newer note replaces the older), kept in
// memory only. The application makes one and hands it to the turns.
class BranchNotes {
 public:
  void put(std::string_view sid, std::string note);
  // Takes the chat's note out; none when there is none. The turn runner sends it, a blank line
  // ("\n\n") and then the request.
  std::optional<std::string> forget_branch_guard(std::string_view sid);

 private:
  std::mutex m_lock;
  std::map<std::string, std::string, std::less<>> m_notes;
};

// After a turn: when the worktree is on another branch that holds all of the chat's branch, the
// work moves back onto the chat's branch ("moved", a note for the agent); when it lacks commits
// of the chat's branch, nothing changes ("off"). None when there is nothing to say or the move
// failed. The entry is not written: the turn runner appends it.
std::optional<nlohmann::ordered_json> check_branch_merged(const GitRunner& git, const platform::DataFolder& data,
                                                          BranchNotes& notes, std::string_view folder,
                                                          std::string_view sid);

// Points the chat's branch at the worktree's commit and checks it out; then deletes `other` when
// it is a local branch only (no "origin/<other>") that the chat's branch holds whole. Whether it
// was deleted, or git's error.
Result<bool> move_work_to_chat_branch(const GitRunner& git, const std::filesystem::path& worktree,
                                      std::string_view chat_branch, std::string_view other);

// Before a turn: when the workspace's merge is still open, resets the chat's branch onto the
// freshly fetched base ("continued"), or keeps it when it has commits the base lacks or its
// changes would clash ("kept"); either way the merge is closed. The entry is appended to the
// chat's transcript and given; none when the chat takes no part or no merge is open.
std::optional<nlohmann::ordered_json> guard_chat_branch(const GitRunner& git, const platform::DataFolder& data,
                                                        std::string_view folder, std::string_view sid);

// The user's answer to "off": the chat's branch takes the work of the branch the worktree is on;
// its earlier commit stays under "refs/lumo/backup/<name>-<ms>". The "moved" entry, appended to
// the chat's transcript. Errors: "this chat has no workspace of its own", "the workspace is on
// <branch> already", git's own.
Result<nlohmann::ordered_json> adopt_agent_branch(const GitRunner& git, const platform::DataFolder& data,
                                                  std::string_view folder, std::string_view sid);

}  // namespace lumo::workspace
