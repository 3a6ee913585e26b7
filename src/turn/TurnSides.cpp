/*
 * Supplies the do-nothing answers behind the workspace and agent sides of a turn, so a realisation
 * overrides just the steps it has. The answers are neutral values rather than failures: empty
 * optionals and lists, false, a null git runner. They keep no state and can be called in any
 * order. The includes complete types that the header only forward-declares and that are built here
 * by value.
 */
#include "turn/TurnSides.h"

#include "harness/models/ModelLimits.h"
#include "harness/registry/AgentErrorCodes.h"
#include "workspace/ChangedFiles.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

bool TurnWorkspace::setup_running(std::string_view) { return false; }

void TurnWorkspace::guard_chat_branch(std::string_view, std::string_view) {}

// An empty number inside a successful Result: the caller sees a turn without a checkpoint, not a
// checkpoint that failed.
Result<std::optional<std::uint64_t>> TurnWorkspace::save_turn_checkpoint(std::string_view, std::string_view,
                                                                         const std::string&, std::string_view) {
  return std::optional<std::uint64_t>();
}

bool TurnWorkspace::repository_known(const std::string&) { return false; }

std::vector<workspace::ChangedFile> TurnWorkspace::turn_diff(const std::string&, const std::string&) { return {}; }

HeldTurnDiff TurnWorkspace::held_turn_diff(const std::string& work_folder, const std::string& commit,
                                           std::chrono::steady_clock::time_point) {
  // Goes through the virtual turn_diff, so a realisation that overrides that alone still gets its
  // files here, though they never count as holding.
  return HeldTurnDiff{turn_diff(work_folder, commit), [] { return false; }};
}

std::optional<nlohmann::ordered_json> TurnWorkspace::check_branch_merged(std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::string> TurnWorkspace::take_branch_note(std::string_view) { return std::nullopt; }

std::optional<std::string> TurnWorkspace::take_user_files_note(const std::string&) { return std::nullopt; }

const workspace::GitRunner* TurnWorkspace::handoff_git() const { return nullptr; }

std::expected<bool, std::string> TurnAgentSide::wait_for_agent_update(records::HarnessId, std::string_view) {
  // True lets the turn go on; false would read as a turn stopped during the wait.
  return true;
}

bool TurnAgentSide::kept_claude_alive(std::string_view) { return false; }

std::optional<std::string> TurnAgentSide::take_claude_model(std::string_view) { return std::nullopt; }

std::optional<std::string> TurnAgentSide::claude_cli_version() { return std::nullopt; }

harness::PublicModelLimits TurnAgentSide::public_model_limits() { return {}; }

harness::TurnNotes TurnAgentSide::take_turn_notes(std::string_view) { return {}; }

platform::EnvPairs TurnAgentSide::git_identity() { return {}; }

}  // namespace lumo::turn
