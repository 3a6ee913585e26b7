/*
 * Turns one `session/update` notification into a typed event, adds it to the turn's tallies and
 * hands it to the listener. An update passes several filters first: session, replay, announced
 * start-up text and, for Gemini, the cancel message. Gemini's tool events also get their title and
 * kind rewritten on the way. The handler shares `TurnShared` with the turn's thread, so its fields
 * are read under their own mutex or as atomics.
 */
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/acp/detail/TurnShared.h"
#include "platform/PathText.h"

#include <array>

namespace lumo::harness::acp::detail {

namespace {

// Kinds that raise `replay_count` while a session's history is replayed. The list decides only
// what is counted; what is dropped during a replay is decided after parsing.
constexpr std::array<std::string_view, 6> kReplayed = {"user_message_chunk", "agent_message_chunk", "agent_thought_chunk",
                                                       "tool_call",          "tool_call_update",    "plan"};

}  // namespace

records::AcpEvent antigravity_tool_event(records::AcpEvent item, const Json& update, std::string_view folder) {
  auto* tool = std::get_if<records::AcpTool>(&item);
  if (!tool) return item;
  // `name` is a view into `tool->title`, so the title may be replaced only after the last lookup
  // by name. The question mark goes before the verb: "Running grep?" becomes "grep".
  std::string_view name = base::trim(tool->title);
  if (name.ends_with('?')) name.remove_suffix(1);
  if (name.starts_with("Running "))
    name.remove_prefix(8);
  else if (name.starts_with("Ran ") || name.starts_with("Run "))
    name.remove_prefix(4);
  name = base::trim(name);
  // Looked up first without input, so an unknown tool name leaves the item as it came; the second
  // lookup passes the input to get the target.
  if (!antigravity_tool_kind(name, Json::object())) return item;
  auto raw = update.find("rawInput");
  const Json& input = raw != update.end() ? *raw : Json::object();
  auto known = antigravity_tool_kind(name, input.is_object() ? input : Json::object());
  if (!known) return item;
  const std::string* kind = base::string_member(update, "sessionUpdate");
  bool first = kind && *kind == "tool_call";
  std::string title;
  if (known->target.empty()) {
    // Without a target only the opening `tool_call` gets a general title; a later update gets an
    // empty one.
    if (first) {
      const std::string& k = known->kind;
      title = k == "edit" || k == "read" ? "a file" : k == "search" ? "the workspace" : k == "execute" ? "a command" : "the web";
    }
  } else if (!folder.empty()) {
    auto rest = platform::path_under_prefix(known->target, folder);
    title = rest && !rest->empty() ? *rest : known->target;
  } else {
    title = known->target;
  }
  tool->title = std::move(title);
  tool->tool_kind = known->kind;
  return item;
}

void acp_session_update(TurnShared& shared, const Json& params) {
  if (!params.is_object()) return;
  {
    std::lock_guard lock(shared.session_mutex);
    const std::string* session = base::string_member(params, "sessionId");
    // While no session is set, updates of any session pass; once one is set, an update without a
    // `sessionId` is dropped too.
    if (shared.current_session && (!session || *session != *shared.current_session)) return;
  }
  auto found = params.find("update");
  if (found == params.end() || !found->is_object()) return;
  const Json& update = *found;
  const std::string* kind = base::string_member(update, "sessionUpdate");
  // Read once, so that counting and dropping agree even if the flag changes while this update is
  // handled.
  bool replaying = shared.replay.load();
  if (replaying && kind && std::find(kReplayed.begin(), kReplayed.end(), *kind) != kReplayed.end())
    shared.replay_count.fetch_add(1);
  // A compaction's updates are shown as the step Codex's adapter otherwise sends for it, and a
  // failed one keeps its words for the turn's end.
  Json compaction_step;
  if (kind && *kind == "compaction_update") {
    const std::string status = base::string_or_empty(update, "status");
    if (status == "failed" && !replaying) {
      const std::string words(base::trim(base::string_or_empty(update, "error")));
      std::lock_guard lock(shared.tally_mutex);
      // The error is set even when the agent sent no words, since its presence is what marks the
      // failure.
      shared.tally.compaction_error = words.empty() ? std::string("the agent gave no details") : words;
    }
    compaction_step = Json{{"sessionUpdate", status == "in_progress" ? "tool_call" : "tool_call_update"},
                           {"toolCallId", base::string_or_empty(update, "compactionId")},
                           {"title", "Compact conversation"},
                           {"kind", "think"},
                           {"status", status == "cancelled" ? "failed" : status}};
  }
  auto item = acp_tool_call_event(compaction_step.is_null() ? update : compaction_step, well_known_folders());
  if (!item) return;
  if (auto* text = std::get_if<records::AcpText>(&*item); text && shared.take_startup_text(text->text)) return;
  if (shared.harness == records::HarnessId::Gemini) item = antigravity_tool_event(std::move(*item), update, shared.folder);
  // Replayed history is neither tallied nor emitted; only command lists get through.
  if (replaying && !std::holds_alternative<records::AcpCommands>(*item)) return;
  if (shared.harness == records::HarnessId::Gemini && shared.cancel.load())
    if (auto* text = std::get_if<records::AcpText>(&*item);
        text && base::trim(text->text) == "The request was cancelled by the client.")
      return;
  {
    std::lock_guard lock(shared.tally_mutex);
    if (auto* text = std::get_if<records::AcpText>(&*item)) {
      shared.tally.reply += text->text;
    } else if (std::holds_alternative<records::AcpTool>(*item)) {
      // Only the opening message counts: a `tool_call` with two `tool_call_update`s adds 1. A
      // compaction step adds nothing, because `kind` still points at the original
      // "compaction_update".
      if (kind && *kind == "tool_call") ++shared.tally.tool_calls;
    } else if (auto* plan = std::get_if<records::AcpPlan>(&*item)) {
      shared.tally.plan = plan->items;
    }
  }
  // Emitted after the tally lock is released, so the listener does not run under it.
  shared.emit(*item);
}

}  // namespace lumo::harness::acp::detail
