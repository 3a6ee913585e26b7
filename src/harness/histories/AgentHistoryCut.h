// Taking undone turns out of a coding agent's own history, before the chat's next turn: Claude
// Code resumes its session at an earlier message, Codex and OpenCode go on from a copy of their
// thread or session that ends before the undone turns (their servers make the copy), and the
// other agents keep what they remember. The same operations serve a chat's fork.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class ChildRegistry;
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

class AccountLookup;
class OpencodeServers;

// How long one exchange with Codex's or OpenCode's server may take, from the server's start.
inline constexpr std::chrono::milliseconds kAgentServerLimit{20'000};

// What cutting an agent's history works with; everything must outlive each call. The data
// folder's clock times the servers' waits.
struct HistoryCutContext {
  const platform::DataFolder& data;
  const AccountLookup& accounts;              // the agents' folders and environments per account
  const platform::ProgramContext& programs;   // where "codex", "opencode" and "curl" are found
  platform::ChildRegistry& children;          // the servers run in jobs of their own
  std::string_view app_version;               // told to Codex's server
  std::chrono::milliseconds server_limit = kAgentServerLimit;
  OpencodeServers* opencode_servers = nullptr;  // OpenCode's servers started ahead of a cut, when kept
};

// Where in an agent's history a cut falls: not found at all (`found` false), before everything
// (`found` with no id), or after the message or turn with the id.
struct HistoryPoint {
  bool found = false;
  std::optional<std::string> id;
  bool operator==(const HistoryPoint&) const = default;
};

// Applies every pending undo of the chat to its agent's own history, then moves the undone turns'
// transcript lines (with their undo and redo entries) to "transcript.trimmed.jsonl" behind one
// "revert" entry, and drops their checkpoints. Nothing happens without a pending undo; every
// failure is absorbed (the agent's side is then logged and named in the revert entry).
void sync_agent_history_cut(const HistoryCutContext& context, std::string_view project_folder,
                            std::string_view sid);

// What an undo does at once for the history cut before the chat's next turn: an OpenCode chat
// with a session gets the server for its work folder started (HistoryCutContext::opencode_servers),
// so that the cut finds it answering. Nothing for the other agents, nor without the servers.
void prepare_agent_history_cut(const HistoryCutContext& context, std::string_view project_folder,
                               std::string_view sid);

// Sets the chat's `harness_session_id` (clears it with none), keeping the one replaced among its
// `prior_agent_ids`; a chat that doesn't load is left.
void set_agent_session_id(const platform::DataFolder& data, std::string_view project_folder,
                          std::string_view sid, std::optional<std::string> id);

// Claude Code's session file "<id>.jsonl" under `projects`: in the folder named by the work
// folder's plain key or by Claude Code's own key, else in any project folder there.
std::optional<std::filesystem::path> find_claude_session_file(const std::filesystem::path& projects,
                                                              const std::filesystem::path& work_folder,
                                                              std::string_view session_id);

// Every character that is not an ASCII letter or digit as one "-", without a length limit.
std::string plain_folder_key(std::string_view path);

// The assistant message (uuid) after which a session resumed at `time` (Unix ms) goes on: the
// last one before the first message of the user's own at or after that time.
HistoryPoint claude_resume_point(std::string_view session_text, std::uint64_t time);

// The compact texts of the checkpoint records whose "n" is below `n`, in order.
std::vector<std::string> checkpoints_before_turn(const std::vector<nlohmann::ordered_json>& records,
                                                 std::uint64_t n);

// Codex's thread file "...-<thread id>.jsonl" anywhere below the sessions folder.
std::optional<std::filesystem::path> find_codex_rollout(const std::filesystem::path& sessions,
                                                        std::string_view thread_id);

// The last turn of a Codex thread file that started before `time` (Unix ms).
HistoryPoint codex_turn_before(std::string_view thread_text, std::uint64_t time);

// Asks Codex's app server, started in the work folder for this one call, for a copy of the
// thread that ends with `last_turn_id`; the copy's thread id.
Result<std::string> fork_codex_thread(const HistoryCutContext& context, const std::filesystem::path& work_folder,
                                      const platform::EnvPairs& env, std::string_view thread_id,
                                      std::string_view last_turn_id);

// Asks OpenCode's server in the work folder (started for this call, or taken from those started
// ahead, and stopped before the call returns) for a copy of the session
// without the messages from the first user message at or after `cut_time` (Unix ms) on. The copy's
// id, or none when the cut lies before the session's first message (no copy is made).
Result<std::optional<std::string>> cut_opencode_history(const HistoryCutContext& context,
                                                        const std::filesystem::path& work_folder,
                                                        const platform::EnvPairs& env, std::string_view session_id,
                                                        std::uint64_t cut_time);

// Runs the curl program with a 10-second limit (or `limit`) and the arguments; the JSON value it
// printed.
Result<nlohmann::ordered_json> run_curl_json(const platform::ProgramContext& programs,
                                             const std::vector<std::string>& args);
Result<nlohmann::ordered_json> run_curl_json(const platform::ProgramContext& programs,
                                             const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace lumo::harness
