/*
 * Turns error texts into short fixed codes by searching them for known phrases, and keeps each
 * session's latest turn code until it is collected. classify_error_code tries Git, GitHub and
 * general phrases first and passes what is left to classify_agent_error, which ends in "other", so
 * each text gets a code. In both, the first match wins, which makes the order of the checks part
 * of the result. TurnNotebook guards its notes with one mutex, so noting and taking may happen on
 * different threads.
 */
#include "harness/registry/AgentErrorCodes.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "harness/registry/FailureTexts.h"
#include "harness/models/ClaudeVersions.h"

#include <initializer_list>

namespace lumo::harness {

namespace {

// The needles must be written in lower case, since callers pass text already lowered.
bool contains_any(std::string_view lower, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles)
    if (lower.find(needle) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string classify_agent_error(std::string_view text) {
  // A text that came without its kind (an agent's reply, which for Cursor's plan limit carries
  // Lumo's note): Lumo's own notes are known by their prefixes, which compare as written; the
  // agents' own recognisers ignore case.
  if (text.starts_with(acp::kProviderSigninPrefix)) return "provider_signin";
  if (claude_error_model_unavailable(text)) return "model_unavailable";
  if (text.starts_with(acp::kModelRefusedPrefix)) return "model_unavailable";
  if (text.starts_with(acp::kPlanLimitPrefix)) return "plan_limit";
  if (acp::is_plan_limit_text(text)) return "plan_limit";
  if (claude_error_session_in_use(text)) return "session_in_use";
  if (claude_error_needs_update(text)) return "cli_too_old";
  const std::string lower = base::to_lower(text);
  // The status numbers carry their leading space, so a number glued to a word does not count.
  if (contains_any(lower, {"overloaded", " 529"})) return "overloaded";
  // From here on the order settles texts that match twice: "Error 500: upstream timed out" gives
  // "network", because that check stands before the one for " 500".
  if (contains_any(lower, {"prompt is too long", "context length", "context window", "too many tokens"}))
    return "prompt_too_long";
  if (contains_any(lower, {"credit balance", "insufficient credit", "billing"})) return "credit_low";
  if (contains_any(lower, {"invalid api key", "invalid x-api-key", "authentication_error"})) return "invalid_api_key";
  if (contains_any(lower, {"rate limit", "rate_limit", " 429"})) return "rate_limited";
  if (contains_any(lower, {"connection error", "econn", "timed out", "network", "enotfound"})) return "network";
  if (contains_any(lower, {"internal server error", " 500", " 502", " 503", "api_error"})) return "server_5xx";
  return "other";
}

std::string classify_error_code(std::string_view message) {
  // "Permission denied" must be caught ahead of the plain "permission" further down, and "gh:
  // command not found" ahead of "not found"; moved below them, they would get the general code.
  const std::string lower = base::ascii_lower(message);
  // Git and GitHub first: "permission denied" is a git sign-in, "connection timed out" the network.
  if (contains_any(lower, {"gh007", "email privacy", "private email"})) return "push_email_privacy";
  if (contains_any(lower, {"permission denied", "authentication failed", "could not read username", "403"}))
    return "git_auth";
  if (contains_any(lower, {"could not resolve host", "unable to access", "connection timed out"})) return "git_network";
  if (contains_any(lower, {"index.lock"})) return "git_lock";
  if (contains_any(lower, {"conflict"})) return "git_conflict";
  if (contains_any(lower, {"not a git repository"})) return "not_git";
  // Both words are required, so a mere mention of a rebase doesn't count. A text that also says
  // "conflict" has already become "git_conflict".
  if (contains_any(lower, {"rebase"}) && contains_any(lower, {"progress"})) return "rebase_in_progress";
  if (contains_any(lower, {"non-fast-forward", "rejected"})) return "push_rejected";
  if (contains_any(lower, {"not mergeable", "is not mergeable"})) return "merge_not_mergeable";
  if (contains_any(lower, {"base branch was modified"})) return "merge_base_modified";
  if (contains_any(lower, {"gh: command not found", "gh isn't installed", "github cli"})) return "gh_missing";
  if (contains_any(lower, {"already exists"})) return "exists";
  if (contains_any(lower, {"signed out", "sign in", "not signed in"})) return "signed_out";
  if (contains_any(lower, {"can't reach", "offline", "error sending request", "dns"})) return "offline";
  if (contains_any(lower, {"changed on disk"})) return "save_conflict";
  if (contains_any(lower, {"no such file", "not found", "wasn't found", "isn't here"})) return "not_found";
  if (contains_any(lower, {"permission", "not permitted", "operation not permitted"})) return "permission";
  if (contains_any(lower, {"timed out", "timeout"})) return "timeout";
  if (contains_any(lower, {"busy", "still working", "is working"})) return "busy";
  // Passes the message as it came, not the lowered copy, because the prefixes of Lumo's notes are
  // compared with their case.
  return classify_agent_error(message);
}

// Reads the first marker only. "push failed (exit 128): hook (exit 1)" is cut at the second
// marker, then at the bracket, leaving "128". Cutting at the next marker also helps when the first
// bracket is never closed: "(exit 3 (exit 4)" leaves "3".
std::optional<std::int64_t> exit_code_in_text(std::string_view text) {
  constexpr std::string_view kMarker = "(exit ";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kMarker.size());
  if (const std::size_t next = rest.find(kMarker); next != std::string_view::npos) rest = rest.substr(0, next);
  if (const std::size_t close = rest.find(')'); close != std::string_view::npos) rest = rest.substr(0, close);
  return base::parse_signed_decimal(base::trim(rest));
}

// A later code for the same session replaces the earlier one, while the other notes of that
// session stay as they are.
void TurnNotebook::note_turn_error_code(std::string_view sid, std::string_view code) {
  std::lock_guard guard(m_mutex);
  auto it = m_notes.find(sid);
  if (it == m_notes.end()) it = m_notes.emplace(std::string(sid), TurnNotes{}).first;
  it->second.error_code = backend::analytics_value(code);
}

// Hands the notes over once: the entry is erased under the same lock, so a second call, like one
// for an unknown session, gets empty notes.
TurnNotes TurnNotebook::take_turn_notes(std::string_view sid) {
  std::lock_guard guard(m_mutex);
  auto it = m_notes.find(sid);
  if (it == m_notes.end()) return {};
  TurnNotes notes = std::move(it->second);
  m_notes.erase(it);
  return notes;
}

}  // namespace lumo::harness
