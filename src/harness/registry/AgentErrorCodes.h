// The short fixed codes that analytics carry instead of an agent's error text: the code of a
// coding agent's failure text, the exit code written into a failure text, and the notebook in
// which the agent drivers leave the failure code they noticed during a chat's turn until the turn
// runner builds the turn's analytics.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// "provider_signin", "model_unavailable", "plan_limit", "session_in_use", "cli_too_old",
// "overloaded", "prompt_too_long", "credit_low", "invalid_api_key", "rate_limited", "network",
// "server_5xx", or "other".
std::string classify_agent_error(std::string_view text);

// The code of an error message shown in a window or returned by a command: git and GitHub
// failures first ("push_email_privacy", "git_auth", "git_network", "git_lock", "git_conflict",
// "not_git", "rebase_in_progress", "push_rejected", "merge_not_mergeable", "merge_base_modified",
// "gh_missing", "exists"), then "signed_out", "offline", "save_conflict", "not_found",
// "permission", "timeout", "busy", else the agent code of the message.
std::string classify_error_code(std::string_view message);

// The number after the first "(exit " up to its ")" (white space around it ignored): "(exit 1)"
// gives 1, "(exit code 2)" none.
std::optional<std::int64_t> exit_code_in_text(std::string_view text);

// What the drivers noted during one turn of a chat.
struct TurnNotes {
  std::optional<std::string> error_code;  // an analytics value
  bool operator==(const TurnNotes&) const = default;
};

// The notes of the chats' running turns, by chat id. The application owns one; the drivers note
// from their own threads while the turn runner waits, and the runner takes a chat's notes once
// its turn is over.
class TurnNotebook {
 public:
  // A later code replaces an earlier one; a code that is no analytics value is kept as "other".
  void note_turn_error_code(std::string_view sid, std::string_view code);
  // Removes the chat's notes and gives them; empty notes when there are none.
  TurnNotes take_turn_notes(std::string_view sid);

 private:
  std::mutex m_mutex;
  std::map<std::string, TurnNotes, std::less<>> m_notes;
};

}  // namespace lumo::harness
