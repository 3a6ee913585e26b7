/*
 * Gives a forked chat its agent's memory by finding the source's session file, choosing the turn
 * or reply where the copy ends, and writing the result into `forked`. Codex makes a real copy with
 * a new id, while Claude keeps the source's id and adds a resume point. In both paths `forked` is
 * changed only just before returning true, so after false it is as the caller passed it and the
 * text handoff can go ahead.
 */
#include "harness/histories/AgentSessionFork.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "records/HarnessId.h"
#include "store/ChatWorkFolder.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A file that was not found and one that can't be read give the same empty result, so the callers
// need one check for both.
std::optional<std::string> read_agent_file(const HistoryCutContext& context, const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  auto text = platform::read_file_retry(*file, context.data.clock());
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The id of the thread file's last turn start, whatever its time.
std::optional<std::string> last_codex_turn(std::string_view text) {
  // Each match overwrites the one before, so the last in file order wins. Lines that don't parse
  // are passed over: starts t1 and t2 followed by a half-written line give t2.
  std::optional<std::string> last;
  for (std::string_view line : base::split_lines(text)) {
    auto value = base::parse_json(line);
    if (!value) continue;
    const std::string* type = base::string_member(*value, "type");
    const std::string* payload_type = base::string_member_at(*value, {"payload", "type"});
    const std::string* turn = base::string_member_at(*value, {"payload", "turn_id"});
    if (type && *type == "event_msg" && payload_type && *payload_type == "task_started" && turn) last = *turn;
  }
  return last;
}

// The uuid of the session file's last assistant line outside side conversations.
std::optional<std::string> last_claude_reply(std::string_view text) {
  std::optional<std::string> last;
  for (std::string_view line : base::split_lines(text)) {
    auto value = base::parse_json(line);
    if (!value) continue;
    // Only a real boolean true marks a side conversation; a line without the member, or with
    // another type in it, counts as part of the main one.
    const Json* side = base::find_member(*value, "isSidechain");
    if (side && side->is_boolean() && side->get<bool>()) continue;
    const std::string* type = base::string_member(*value, "type");
    const std::string* uuid = base::string_member(*value, "uuid");
    if (type && *type == "assistant" && uuid) last = *uuid;
  }
  return last;
}

bool fork_codex_session(const HistoryCutContext& context, const records::Session& source, records::Session& forked,
                        std::optional<std::uint64_t> cut, const fs::path& work_folder) {
  auto home = context.accounts.harness_home_dir(records::HarnessId::Codex, source.account.value_or(""));
  if (!home) return false;
  // The id can be dereferenced because fork_agent_session returns early for a source without one.
  auto text = read_agent_file(context, find_codex_rollout(*home / "sessions", *source.harness_session_id));
  if (!text) return false;
  std::optional<std::string> turn;
  // With no cut the whole thread is wanted, but the fork still needs a turn to end at. A thread
  // without any turn start therefore fails here and is handed over as text.
  if (!cut) {
    turn = last_codex_turn(*text);
    if (!turn) return false;
  } else {
    const HistoryPoint point = codex_turn_before(*text, *cut);
    if (!point.found) return false;
    // Found but without an id means the cut lies before the first turn. The id is cleared so that
    // the new chat can't go on in the source's thread, and the fork counts as done because there
    // is nothing to remember.
    if (!point.id) {
      forked.harness_session_id.reset();
      return true;
    }
    turn = point.id;
  }
  const platform::EnvPairs env = context.accounts.account_agent_env("codex", source.account);
  auto copy = fork_codex_thread(context, work_folder, env, *source.harness_session_id, *turn);
  if (!copy) {
    context.data.log().line(
        fmt::format("[lumo] fork: Codex's thread/fork failed ({}) — the handoff instead", copy.error().message()));
    return false;
  }
  // Set only once the copy exists, so the new chat never points at a thread that failed to fork.
  forked.harness_session_id = std::move(*copy);
  return true;
}

bool fork_claude_session(const HistoryCutContext& context, std::string_view project_folder,
                         const records::Session& source, records::Session& forked, std::optional<std::uint64_t> cut) {
  auto home = context.accounts.harness_home_dir(records::HarnessId::Claude, source.account.value_or(""));
  if (!home) return false;
  // The session file is looked up by the folder the source chat worked in, which can differ from
  // the new chat's folder.
  const fs::path source_folder = store::chat_work_folder(context.data, project_folder, source);
  auto text = read_agent_file(
      context, find_claude_session_file(*home / "projects", source_folder, *source.harness_session_id));
  if (!text) return false;
  std::optional<std::string> uuid;
  if (!cut) {
    uuid = last_claude_reply(*text);
    if (!uuid) return false;
  } else {
    const HistoryPoint point = claude_resume_point(*text, *cut);
    if (!point.found) return false;
    if (!point.id) {
      // Both fields go together: a resume point left behind would name a message of a session the
      // new chat no longer has.
      forked.harness_session_id.reset();
      forked.claude_resume_at.reset();
      return true;
    }
    uuid = point.id;
  }
  // Nothing is copied here. For replies a, b and c in session S with no cut, the new chat gets S
  // with c as its resume point, and the source's file stays as it is.
  forked.harness_session_id = source.harness_session_id;
  forked.claude_resume_at = std::move(uuid);
  return true;
}

}  // namespace

bool fork_agent_session(const HistoryCutContext* context, std::string_view project_folder,
                        const records::Session& source, records::Session& forked, std::optional<std::uint64_t> cut,
                        const fs::path& work_folder) {
  // Tested before `context`, so a source without an agent session succeeds even when no session
  // can be read.
  if (!source.harness_session_id) return true;
  if (!context) return false;
  const std::optional<records::HarnessId> agent = records::parse_harness_id(source.harness);
  // An unknown agent leaves `agent` empty, which equals neither id and so ends in false like the
  // agents that can't copy a session.
  if (agent == records::HarnessId::Codex) return fork_codex_session(*context, source, forked, cut, work_folder);
  if (agent == records::HarnessId::Claude) return fork_claude_session(*context, project_folder, source, forked, cut);
  return false;
}

}  // namespace lumo::harness
