/*
 * Turns a tool call from the voice model into one function from a fixed table, matched by name. A
 * call passes the repeat check first, then is noted for the send check and counted, and then its
 * body runs either on the caller's thread or on a blocking worker. The small branch functions
 * adapt the table's common signature to tools that take other arguments. Copies of a call share
 * one answered flag, which lets a task's body and the end handler after it both try to answer
 * while a single answer goes out. Names outside the table get an error answer at once.
 */
#include "voice/tools/ToolDispatch.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "snapshot/RoutableChats.h"
#include "turn/ChatRelay.h"
#include "turn/TurnNeighbours.h"
#include "voice/tools/SendCheckRules.h"
#include "voice/tools/AgentSwitchTool.h"
#include "voice/tools/AnswerTools.h"
#include "voice/tools/ChainControlTool.h"
#include "voice/live/ChatSummaries.h"
#include "voice/tools/FindNameTool.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/tools/ReadTasksTool.h"
#include "voice/live/RelayQueue.h"
#include "voice/tools/ScreenshotTool.h"
#include "voice/tools/SendClaudeTool.h"
#include "voice/tools/SessionTools.h"
#include "voice/tools/StartStopTools.h"
#include "voice/live/ToolCatalogue.h"
#include "voice/tools/FindTarget.h"
#include "voice/routing/RouterCandidates.h"
#include "voice/routing/RouterChatSummary.h"
#include "voice/tools/SpokenRouting.h"
#include "voice/routing/VoiceListings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// Where a body runs: Inline holds up the caller until the body returns, Task hands it to a
// blocking worker.
enum class Runs { Inline, Task };

// Declared ahead of its definition because the branches before the table already answer with it.
Json not_by_voice_answer(std::string_view name);

// Tools that start their own work on the runtime and answer the call themselves.
void screenshot_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  // Hands over the context and id instead of the call, as do the five branches that follow. The
  // tool therefore answers outside VoiceToolCall, and answered() on this call stays false even
  // after the answer has gone.
  start_screenshot_tool(parts.answers, parts.runtime, parts.screenshot, call.context(), call.id());
}
void chain_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  run_chain_tool(parts, call.context(), call.id(), call.args());
}
void stop_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  run_stop_tool(parts, call.context(), call.id(), call.args());
}
void new_workspace_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  run_new_workspace_tool(parts, call.context(), call.id(), call.args());
}
void switch_harness_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  run_switch_harness(parts, call.context(), call.id(), call.args());
}
void read_tasks_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  read_tasks_tool(parts, call.context(), call.id());
}
// A voice of several chats lists the chats a request could go to: the one voice for all chats one
// digest line each, the others the routable chats with the GitHub items to start from.
void list_targets_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const platform::DataFolder& data = parts.answers.data;
  // A context that carries a sid is turned away before any chat is read.
  if (call.context().sid) {
    call.answer(not_by_voice_answer(call.name()));
    return;
  }
  // With this mode off, the answer needs no router candidates: the text comes from the routable
  // chats and the GitHub lookup. Both paths put their text under the same "targets" key.
  if (!backend::voice_mega_on(data)) {
    Json answer = Json::object();
    answer["targets"] = snapshot::routable_chats_text(
        snapshot::route_candidates(data, parts.agents.active_chat.active_chat_id()), parts.github_items);
    call.answer(std::move(answer));
    return;
  }
  const std::vector<RouterChat> chats =
      routing::router_candidate_chats(data, parts.agents.active_chat.active_chat_id(), routing::talk_chat_sid());
  Json answer = Json::object();
  answer["targets"] = routing::list_targets_text(data, chats, parts.answers.clock.now_unix_ms());
  call.answer(std::move(answer));
}
// The one voice for all chats reads one chat's full card (the router's) by the name the user said.
void chat_details_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  // Must come before the git runner is taken below, which is reached through this pointer.
  if (!parts.routing) {
    call.answer(not_by_voice_answer(call.name()));
    return;
  }
  const platform::DataFolder& data = parts.answers.data;
  const workspace::GitRunner& git = parts.routing->router.git;
  // The summary is passed as a callback, so a card is built when chat_details_answer asks for one
  // and not for the whole candidate list up front. A missing "chat" argument arrives as an empty
  // name.
  call.answer(chat_details_answer(
      routing::router_candidate_chats(data, parts.agents.active_chat.active_chat_id(),
                                      routing::talk_chat_sid()),
      base::string_or_empty(call.args(), "chat"),
      [&](const RouterChat& chat, std::uint64_t now) {
        return routing::router_chat_summary(data, git, chat, now);
      },
      parts.answers.clock.now_unix_ms()));
}
// Quick tools: the question cards and the Review window answer on the spot.
void answer_ask_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  call.answer(parts.answering ? parts.answering->answer_ask(call.context(), call.args())
                              : not_by_voice_answer(call.name()));
}
void answer_review_branch(const VoiceToolParts& parts, const VoiceToolCall& call) {
  call.answer(parts.answering ? parts.answering->answer_review(call.context(), call.args())
                              : not_by_voice_answer(call.name()));
}

// The body is a plain function pointer, which lets the table be constexpr; an adapter in it can't
// capture state and has to take everything from the parts and the call.
struct ToolBranch {
  std::string_view name;
  Runs runs;
  VoiceToolBody body;
};

// The tools this program carries out, by the exact name the model calls. Inline tools do only
// short local work, or start work of their own that answers the call; a task may wait on files,
// agents or the network.
constexpr ToolBranch kToolBranches[] = {
    {"send_claude", Runs::Task, routing::route_spoken_request},
    {"list_sessions", Runs::Task, list_sessions_tool},
    {"start_from", Runs::Task, start_from_tool},
    {"switch_session", Runs::Task, switch_session_tool},
    {"switch_voice", Runs::Task, switch_session_tool},
    {"screenshot", Runs::Inline, screenshot_branch},
    {"chain", Runs::Inline, chain_branch},
    {"chain_control", Runs::Inline, chain_control_tool},
    {"stop_agent", Runs::Inline, stop_branch},
    {"new_workspace", Runs::Inline, new_workspace_branch},
    {"switch_harness", Runs::Inline, switch_harness_branch},
    {"read_tasks", Runs::Inline, read_tasks_branch},
    {"list_targets", Runs::Task, list_targets_branch},
    {"find_target", Runs::Task, routing::find_target_tool},
    {"chat_details", Runs::Task, chat_details_branch},
    {"answer_ask", Runs::Inline, answer_ask_branch},
    {"answer_review", Runs::Inline, answer_review_branch},
    {"find_name", Runs::Inline, find_name_tool},
};

constexpr std::string_view kRepeatNotice =
    "Already done — this exact call was just made in this turn. Don't call it again; carry on.";

// Separates a name the voice tools know but that can't be carried out here from one they don't
// know. The first tells the model to offer send_claude, the second just says "unknown tool".
Json not_by_voice_answer(std::string_view name) {
  return tool_error_answer(
      is_voice_tool_name(name)
          ? fmt::format("{} can't be done by voice in this version of Lumo — tell the user, and offer to pass the "
                        "request to the agent with send_claude instead.",
                        name)
          : std::string("unknown tool"));
}

// The returned pointer refers to the static table, so it stays valid after the caller moves the
// name away. Null means no exact match.
const ToolBranch* find_branch(std::string_view name) {
  for (const ToolBranch& branch : kToolBranches)
    if (branch.name == name) return &branch;
  return nullptr;
}

}  // namespace

// The arguments and the answered flag sit behind shared pointers: copying a call for a task copies
// neither, and the copies agree on whether it was answered.
VoiceToolCall::VoiceToolCall(const ToolAnswerParts& answers, VoiceContext context, std::string name,
                             std::string id, Json args)
    : m_answers(answers),
      m_context(std::move(context)),
      m_name(std::move(name)),
      m_id(std::move(id)),
      m_args(std::make_shared<const Json>(std::move(args))) {}

bool VoiceToolCall::answer(Json answer) const {
  // The exchange sets the flag and reads its old value in one step, so of two threads answering
  // together just one sees false and goes on.
  if (m_answered->exchange(true)) return false;
  answer_voice_tool(m_answers, m_context, m_id, m_name, std::move(answer));
  return true;
}

void VoiceToolDispatch::dispatch_voice_tool_call(VoiceContext context, std::string name, std::string id,
                                                 Json args) {
  m_parts.answers.log.line(fmt::format("[gemini] tool {} ({})", name, context.key));
  // Comes before the note and the count, so a refused repeat adds nothing to the send check and is
  // not counted as "voice_tool".
  if (refused_as_repeat(context, name, id, args)) return;
  note_for_send_check(context, name, args);
  Json counted = Json::object();
  counted["tool"] = name;
  counted["mode"] =
      std::string(turn::CrossChatVoice::from_settings(platform::read_settings(m_parts.answers.data)).mode_name());
  track("voice_tool", std::move(counted));

  // The lookup has to precede the next line, which moves the name into the call.
  const ToolBranch* branch = find_branch(name);
  VoiceToolCall call(m_parts.answers, std::move(context), std::move(name), std::move(id), std::move(args));
  if (!branch) {
    call.answer(not_by_voice_answer(call.name()));
    return;
  }
  // No fallback answer follows an inline body: it must answer itself or start work that will.
  if (branch->runs == Runs::Inline) {
    branch->body(m_parts, call);
    return;
  }
  start_task(branch->body, std::move(call));
}

bool VoiceToolDispatch::refused_as_repeat(const VoiceContext& context, const std::string& name,
                                          const std::string& id, const Json& args) {
  // The cross-chat voice serves several chats: the same words may well be meant for each.
  if (!context.is_chat_voice()) return false;
  // The key combines name and arguments, so the same tool with other arguments counts as a new
  // call.
  std::string key = voice_call_key(name, args);
  {
    // Search and insertion share one lock; otherwise two equal calls could both find the key
    // absent and both run. The lock is released before the logging and answering below.
    std::lock_guard guard(context.cells->turn_calls.lock);
    std::vector<std::string>& made = context.cells->turn_calls.value;
    // The key is stored before the tool runs, whatever its outcome. Three equal calls in a turn
    // give one run and two refusals, counted as one "voice_tool" and two "voice_tool_repeat".
    if (std::find(made.begin(), made.end(), key) == made.end()) {
      made.push_back(std::move(key));
      return false;
    }
  }
  m_parts.answers.log.line(fmt::format(
      "[gemini] tool {} ({}) repeated with the same arguments this turn — not run again", name, context.key));
  Json repeat = Json::object();
  repeat["tool"] = name;
  track("voice_tool_repeat", std::move(repeat));
  Json answer = Json::object();
  answer["status"] = std::string(kRepeatNotice);
  // Answers directly, since no VoiceToolCall exists yet at this point.
  answer_voice_tool(m_parts.answers, context, id, name, std::move(answer));
  return true;
}

void VoiceToolDispatch::note_for_send_check(const VoiceContext& context, std::string_view name, const Json& args) {
  // The record is kept by chat, so a voice without a sid has nothing to file the call under.
  if (!context.sid) return;
  delivery::SendCheckRecord& record = m_parts.relays.session().send_check;
  const std::uint64_t now = m_parts.answers.clock.now_unix_ms();
  if (std::optional<std::string> note = delivery::send_check_action_note(name, args))
    record.send_check_note(*context.sid, "did", *note, now);
  // Independent of the note above: one chain call can leave both a "did" note and a "sent" entry.
  // A missing "job" is recorded as empty text.
  if (name == "chain")
    record.send_check_record_send(*context.sid, "sent", "chain", base::string_or_empty(args, "job"), now);
  if (name == "new_workspace")
    record.send_check_record_send(*context.sid, "sent", "voice, to a new chat",
                                  base::string_or_empty(args, "task"), now);
}

void VoiceToolDispatch::track(std::string_view event, Json properties) {
  // Without an analytics queue the event is dropped.
  if (m_parts.answers.analytics) m_parts.answers.analytics->track_event(event, properties);
}

void VoiceToolDispatch::start_task(VoiceToolBody body, VoiceToolCall call) {
  // The task holds what it uses itself: it may outlive the dispatcher. A task that ends without
  // answering (the runtime shutting down, a fault) still has its call answered.
  auto job = [parts = m_parts, body, call]() { body(parts, call); };
  // The job took its own copy of the call above, so moving the original into the end handler
  // leaves both with a usable one. The shared flag tells the handler whether the body answered.
  m_parts.runtime.spawn_blocking(std::move(job), [call = std::move(call)](base::BlockingEnd end) {
    if (end.how != base::BlockingEnd::How::Finished)
      call.answers().log.line(fmt::format("[gemini] the {} task ended early: {}", call.name(), end.describe()));
    // The fallback is tried however the task ended, and goes out just when the body gave no
    // answer. A finished, answered task gets false here and logs nothing; a finished, silent one
    // sends the error and logs it; one that ended early was logged above, so the second condition
    // avoids another line.
    if (call.answer(tool_error_answer(
            fmt::format("{} couldn't be carried out — tell the user, and ask them to try again.", call.name()))) &&
        end.how == base::BlockingEnd::How::Finished)
      call.answers().log.line(fmt::format("[gemini] the {} task ended without an answer", call.name()));
  });
}

}  // namespace lumo::voice::live
