// What a turn asks of its chat's workspace, of its agent's side, and of the parts that follow a
// turn (titles, pull requests, the spoken-name vocabulary, the chat's next request). Each is one
// interface the application realises once, with a realisation that does nothing for a program
// (or a test) that has no such part: the step it serves is then left out.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "platform/TurnClaims.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {
struct PublicModelLimits;
struct TurnNotes;
}  // namespace lumo::harness
namespace lumo::workspace {
class GitRunner;
struct ChangedFile;
}  // namespace lumo::workspace

namespace lumo::turn {

// A turn's diff taken before the turn's end, with the check that tells at the end whether it
// still holds.
struct HeldTurnDiff {
  std::vector<workspace::ChangedFile> files;
  // True while the work trees' watch has seen nothing change in the work tree since the diff's
  // `since`; false where that can't be told.
  std::function<bool()> still_holds;
};

// The chat's workspace around a turn: its set-up, its branch, the checkpoint the turn starts from
// and the files changed since, and the notes the next request carries about the workspace.
class TurnWorkspace {
 public:
  virtual ~TurnWorkspace() = default;
  // The chat's workspace is still being made: its agent must not start in a half-made folder.
  virtual bool setup_running(std::string_view sid);
  // The chat's worktree back on its own branch when a merge of its work is still open.
  virtual void guard_chat_branch(std::string_view folder, std::string_view sid);
  // The checkpoint of the work folder for the chat's turn with `request`: its number, none when
  // the folder has none to take.
  virtual Result<std::optional<std::uint64_t>> save_turn_checkpoint(std::string_view folder, std::string_view sid,
                                                                    const std::string& work_folder,
                                                                    std::string_view request);
  // The work folder's repository is known from an earlier snapshot.
  virtual bool repository_known(const std::string& work_folder);
  // The files changed in the work folder since the checkpoint's commit.
  virtual std::vector<workspace::ChangedFile> turn_diff(const std::string& work_folder, const std::string& commit);
  // The same, held: `since` is a moment before the diff began, from which on any change in the
  // work tree means the files no longer hold. By default it never holds.
  virtual HeldTurnDiff held_turn_diff(const std::string& work_folder, const std::string& commit,
                                      std::chrono::steady_clock::time_point since);
  // Work the agent left on another branch goes back onto the chat's own: the chat's entry that
  // says what became of it, none when the worktree is on its branch.
  virtual std::optional<nlohmann::ordered_json> check_branch_merged(std::string_view folder, std::string_view sid);
  // The note the merged-branch check left for the agent's next request (taken: it goes).
  virtual std::optional<std::string> take_branch_note(std::string_view sid);
  // The note of the files the user changed in the work folder since the last turn (taken).
  virtual std::optional<std::string> take_user_files_note(const std::string& work_folder);
  // The git a hand-over reads the chat's work with; none: the hand-over goes without it.
  virtual const workspace::GitRunner* handoff_git() const;
};
class NoTurnWorkspace final : public TurnWorkspace {};

// The agents' side of a turn: the update the turn waits for, Claude Code's kept process and what
// it reported, the public model catalogue, the failure codes the drivers noted, and the user's
// git identity for the agents' commits.
class TurnAgentSide {
 public:
  virtual ~TurnAgentSide() = default;
  // Waits while the agent is being updated: false when the chat's turn was stopped meanwhile,
  // the failure text when the update outlasted the wait.
  virtual std::expected<bool, std::string> wait_for_agent_update(records::HarnessId agent, std::string_view sid);
  // The chat's kept Claude Code process is still alive (and can still answer its cards).
  virtual bool kept_claude_alive(std::string_view sid);
  // The model Claude Code reported for the chat's latest turn (taken: the record goes).
  virtual std::optional<std::string> take_claude_model(std::string_view sid);
  // The installed Claude Code's version.
  virtual std::optional<std::string> claude_cli_version();
  virtual harness::PublicModelLimits public_model_limits();
  // The failure codes the drivers noted during the chat's turn, for its analytics (taken).
  virtual harness::TurnNotes take_turn_notes(std::string_view sid);
  // The user's git identity variables for the agents' commits (none when not given).
  virtual platform::EnvPairs git_identity();
};
class NoTurnAgentSide final : public TurnAgentSide {};

// What follows from a turn, outside it.
class TurnFollowUps {
 public:
  virtual ~TurnFollowUps() = default;
  // The chat's title, made from its transcript in the background.
  virtual void schedule_title(std::string_view /*folder*/, std::string_view /*sid*/) {}
  // The check of the chat's pull request after a turn that pushed or worked with GitHub (on a
  // thread of its own: it may take as long as GitHub does).
  virtual void check_pull_request(std::string_view /*folder*/, std::string_view /*sid*/) {}
  // The files a turn changed (relative to the chat's work folder, as the turn's diff gives them)
  // once the turn has ended; must not block.
  virtual void files_changed(const std::string& /*work_folder*/, std::vector<std::string> /*paths*/) {}
  // What becomes of the chat's waiting requests once its turn is handed back (run on the turn's
  // thread, after the claim was finished).
  virtual void after_turn(std::string_view /*folder*/, std::string_view /*sid*/, platform::TurnEnd /*end*/) {}
};
class NoTurnFollowUps final : public TurnFollowUps {};

}  // namespace lumo::turn
