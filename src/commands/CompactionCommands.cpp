#include "commands/CompactionCommands.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "harness/models/ClaudeContext.h"
#include "harness/models/ModelCatalogs.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/ContextFigures.h"
#include "store/ContextReport.h"
#include "store/Transcript.h"
#include "turn/ChatOperations.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNoSuchChat = "no such chat";
constexpr std::string_view kCompactRequest = "/compact";
constexpr std::string_view kCompactFailed = "Compact failed: ";
constexpr std::size_t kFailureNoteLength = 300;

// Compacting leaves the agent with a summary of the conversation; these agents can make one.
bool can_compact(std::string_view harness) { return harness == "claude" || harness == "codex" || harness == "opencode"; }

// The chat's record; "no such chat" for an id that can't name a chat or a chat without one.
Result<records::Session> context_chat(const CommandContext& context, std::string_view folder, std::string_view sid) {
  if (!turn::check_chat_id(sid)) return Error(std::string(kNoSuchChat));
  auto chat = store::load_session(context.data, folder, sid);
  if (!chat) return Error(std::string(kNoSuchChat));
  return *chat;
}

bool chat_busy(const CommandContext& context, std::string_view sid) {
  if (context.platform.turns.running_turn(sid)) return true;
  return context.store.compacting.chat_compacting(sid);
}

// Claude Code's report of the chat's context, stored in the chat (which tells the windows) when
// it comes. Other agents, and a chat whose agent is busy, are not asked.
std::optional<store::ContextReport> measure_context(CommandContext& context, std::string_view folder,
                                                    const records::Session& chat) {
  if (chat.harness != "claude" || chat_busy(context, chat.id)) return std::nullopt;
  auto report = harness::fetch_claude_context(context.harness.claude_context, folder, chat,
                                              harness::kClaudeContextLimit);
  if (!report) return report;
  store::refresh_chat_context({context.data, context.store.compacting, context.harness.catalogs,
                               context.store.events, context.runtime},
                              folder, chat.id, report->used, report->size);
  return report;
}

JsonText figures_reply(CommandContext& context, const records::Session& chat,
                       const std::optional<store::ContextReport>& report) {
  return JsonText{base::compact_json(store::context_report_json(
      chat, report, store::chat_account_limits(context.store.agent_accounts, chat)))};
}

struct CompactingMark {
  CompactingMark(store::CompactingChats& chats, std::string_view sid) : chats(chats), sid(sid) {}
  store::CompactingChats& chats;
  std::string_view sid;
  CompactingMark(const CompactingMark&) = delete;
  CompactingMark& operator=(const CompactingMark&) = delete;
  ~CompactingMark() { chats.set_chat_compacting(sid, false); }
};

// What the turn runner's reply says of the compaction.
store::CompactOutcome compact_outcome(const turn::TurnReply& reply) {
  if (reply.failure) return Error(*reply.failure);
  return store::CompactReply{reply.text, reply.is_error, reply.stopped};
}

// The compaction turn; its end is recorded in the chat's transcript.
store::CompactOutcome run_compaction_turn(CommandContext& context, const std::string& folder, const std::string& sid,
                                          bool is_claude) {
  turn::TurnReply reply =
      context.turn.runner.start_turn(folder, sid, std::string(kCompactRequest),
                                     /*record_request=*/false, /*announce=*/false, std::nullopt,
                                     turn::TurnOptions{}, turn::TurnOrigin{.failure_told_by_caller = true});
  store::CompactOutcome outcome = compact_outcome(reply);
  CompactionNotes notes(context);
  store::compaction_callback(notes, folder, is_claude)(sid, outcome);
  return outcome;
}

// After the turn: the failure, or the chat's new figures with the compaction recorded (`before`
// is the chat's size before it).
Result<JsonText> finish_compaction(CommandContext& context, const std::string& folder, const std::string& sid,
                                   const store::CompactOutcome& outcome, std::uint64_t before) {
  if (auto reason = store::compact_failure_reason(outcome)) return Error(std::string(kCompactFailed) + *reason);
  records::Session chat = TRY(context_chat(context, folder, sid));
  std::optional<store::ContextReport> report = measure_context(context, folder, chat);
  records::Compacted compacted{.before = before, .after = {}, .at = context.clock.now_unix_ms()};
  if (report) compacted.after = report->used;
  // A chat deleted meanwhile has nothing to update.
  (void)store::update_session(context.data, folder, sid, [&](records::Session& changed) {
    changed.compacted = compacted;
    return store::Save::Yes;
  });
  return figures_reply(context, TRY(context_chat(context, folder, sid)), report);
}

}  // namespace

void CompactionNotes::compaction_finished(std::string_view folder, std::string_view sid, bool is_claude,
                                          const store::CompactOutcome& outcome) {
  Json entry = Json::object();
  if (auto reason = store::compact_failure_reason(outcome)) {
    entry["kind"] = "note";
    entry["text"] = std::string(kCompactFailed) + base::truncate_ellipsis(*reason, kFailureNoteLength);
  } else {
    entry["kind"] = "compacted";
    entry["text"] = is_claude ? "Compacted the context"
                              : "Compacted the context — the new size shows with the next message";
  }
  if (store::append_transcript_line(m_context.data, folder, sid, entry))
    emit_event(m_context, turn::kSessionEventEvent, base::compact_json(Json{{"sid", sid}, {"event", entry}}));
}

void add_compaction_commands(CommandRegistry& registry) {
  registry.add_blocking("session_context", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    std::string folder = TRY(args.get<std::string>("folder"));
    std::string sid = TRY(args.get<std::string>("sid"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      const records::Session chat = TRY(context_chat(context, folder, sid));
      std::optional<store::ContextReport> report = measure_context(context, folder, chat);
      return figures_reply(context, chat, report);
    });
  });

  registry.add_blocking("session_compact", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    std::string folder = TRY(args.get<std::string>("folder"));
    std::string sid = TRY(args.get<std::string>("sid"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      const records::Session chat = TRY(context_chat(context, folder, sid));
      // Counted before the checks, so a refused compaction is counted too.
      context.workspace.analytics.track_action("chat_action", "compact", Json{{"harness", chat.harness}});
      if (!can_compact(chat.harness)) return Error("This agent can't compact its context.");
      constexpr std::string_view kWorking = "The agent is working — compact when it's done.";
      if (context.platform.turns.running_turn(sid)) return Error(std::string(kWorking));
      if (!context.store.compacting.start_compacting(sid)) return Error(std::string(kWorking));
      std::optional<store::CompactOutcome> outcome;
      {
        // The chat leaves the compacting set when its turn has ended, however it ended.
        CompactingMark mark(context.store.compacting, sid);
        outcome.emplace(run_compaction_turn(context, folder, sid, chat.harness == "claude"));
      }
      return finish_compaction(context, folder, sid, *outcome, chat.context ? chat.context->used : 0);
    });
  });
}

}  // namespace lumo::commands
