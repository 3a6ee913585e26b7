/*
 * Answers the voice's switch_harness call by changing the model or effort of the voice's own chat,
 * or by handing the work to a new chat. run_switch_harness() works on a blocking task: a call with
 * no model or effort is settled there, while another first asks the backend for a pick, whose
 * reply is handled on a second blocking task. Both paths end in a SwitchOutcome, which finish()
 * turns into the tool's answer or, when a task follows an in-place change, into a spoken request
 * to this chat. The tasks and their end handlers share one atomic flag, so the call is answered
 * once.
 */
#include "voice/tools/AgentSwitchTool.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "harness/registry/AgentPickTexts.h"
#include "harness/registry/SpokenAgentPick.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "turn/VoiceChatChanges.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/StartStopTools.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSwitchHarnessTool = "switch_harness";
// Used when the backend gives no reply or one that is not an object. The way out it offers works
// because a call with neither model nor effort skips the backend.
constexpr std::string_view kPickFailed =
    "Lumo couldn't check the model right now. Ask the user whether to switch with their default model instead "
    "(then call switch_harness without a model).";

// A text argument, trimmed; none when missing, not a string or blank.
Json switch_status(std::string text) {
  Json answer = Json::object();
  answer["status"] = std::move(text);
  return answer;
}

// The task for this chat after an in-place change, and the change's text that goes before the
// delivery's answer.
struct FollowUp {
  std::string task;
  std::string lead;
};

// With `follow_up` set, `answer` is not sent: the delivery answers the call instead.
struct SwitchOutcome {
  Json answer;
  std::optional<FollowUp> follow_up;
};

// What the call asks, read once.
struct SwitchCall {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> task;
  // Set when the voice belongs to a chat, the mode is "session" and the chat's stored agent id
  // parses. A change in place needs it.
  std::optional<records::HarnessId> current;
  // The normalized agent name. It can be empty when none was spoken and `current` is not set, and
  // it may be a name that is no known agent.
  std::string requested;
};

SwitchCall read_switch_call(const VoiceToolParts& parts, const VoiceContext& context, const Json& args) {
  const platform::DataFolder& data = parts.answers.data;
  SwitchCall call;
  call.model = base::trimmed_string_or_none(args, "model");
  call.effort = base::trimmed_string_or_none(args, "effort");
  call.task = base::trimmed_string_or_none(args, "task");
  // This chat's agent counts only for a chat's own voice in the plain mode.
  if (context.sid && turn::CrossChatVoice::from_settings(platform::read_settings(data)).mode_name() == "session")
    if (auto chat = store::load_session(data, context.folder, *context.sid))
      call.current = records::parse_harness_id(chat->harness);
  // Kept beside the normalized name, because the branch below may need the words as spoken for a
  // model name.
  const std::optional<std::string> spoken = base::trimmed_string_or_none(args, "harness");
  call.requested = normalize_harness_name(spoken.value_or(std::string()));
  if (call.current) {
    const std::string current_id(records::harness_id_text(*call.current));
    if (call.requested.empty()) {
      call.requested = current_id;
    } else if (!records::parse_harness_id(call.requested)) {
      // A model named where the agent should be ("opus"): a model of this chat's agent.
      if (!call.model) call.model = spoken;
      // A call with just "opus" as the agent thus becomes this chat's agent with the model "opus".
      // If a model was given too, that one stays and the unknown agent name is dropped. Without
      // `current`, an unknown name is left as it is.
      call.requested = current_id;
    }
  }
  return call;
}

SwitchOutcome change_chat_in_place(const VoiceToolParts& parts, const VoiceContext& context,
                                   const std::optional<turn::ModelChoice>& model,
                                   const std::optional<std::string>& effort, const std::optional<std::string>& task) {
  // Both callers come here with `current` set, which takes a chat id, so the empty fallback for
  // the id is not reached from them.
  const Result<std::string> changed = turn::switch_chat_model(parts.answers.data, parts.agents.turns,
                                                              parts.answers.analytics, context.folder,
                                                              context.sid.value_or(std::string()), model, effort);
  // An error also drops the task, so the request is not sent to a chat still on its old model.
  if (!changed) return {tool_error_answer(changed.error().message()), std::nullopt};
  SwitchOutcome outcome{switch_status(*changed), std::nullopt};
  if (task) outcome.follow_up = FollowUp{*task, *changed};
  return outcome;
}

SwitchOutcome hand_work_to_new_chat(const VoiceToolParts& parts, const VoiceContext& context, const std::string& agent,
                                    const std::optional<turn::ModelChoice>& model,
                                    const std::optional<std::string>& effort, const std::optional<std::string>& task,
                                    std::optional<records::HarnessId> current) {
  // A returned text is the refusal to answer with. It is asked for before the hand-over, so a busy
  // folder starts nothing new.
  if (auto busy = turn::active_chat_with_process(parts.agents.active_chat, parts.agents.turns, parts.answers.data,
                                                 context.folder))
    return {tool_error_answer(*busy), std::nullopt};
  const Result<std::string> handed = parts.agents.side.hand_over(context.folder, agent, model, effort, task);
  if (!handed) return {tool_error_answer(handed.error().message()), std::nullopt};
  if (current) {
    if (auto to = records::parse_harness_id(agent)) {
      const std::string now_on = records::agent_display_name(records::harness_id_text(*to));
      const std::string stays_on = records::agent_display_name(records::harness_id_text(*current));
      std::lock_guard lock(context.cells->pending_context.lock);
      // Leaves a note in the voice's shared cells that tells the two chats apart. It is skipped
      // when `current` is not set or `agent` is no known id, as its names could not be filled in.
      // The assignment replaces a note still waiting there.
      context.cells->pending_context.value = fmt::format(
          "(Lumo: the work moved to a new chat on {}. This chat stays on {}: what's sent here goes to {}.)", now_on,
          stays_on, stays_on);
    }
  }
  return {switch_status(*handed), std::nullopt};
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  // JSON quoting escapes quotes and line breaks, so the texts stay on one log line: say "hi"
  // becomes "say \"hi\"".
  for (const std::string& text : texts) quoted.push_back(Json(text).dump());
  return "[" + fmt::format("{}", fmt::join(quoted, ", ")) + "]";
}

std::string describe_pick(const harness::AgentPick& pick) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // A "-" marks a model or effort the pick left open. The last branch takes whatever is not
        // named above it, so a new kind of pick would be logged as NoAgent until it gets its own
        // branch.
        if constexpr (std::is_same_v<T, harness::AgentPick::Picked>)
          return fmt::format("Switch({}, {}, {})", records::harness_id_text(value.agent),
                             value.model_id.value_or("-"), value.effort.value_or("-"));
        else if constexpr (std::is_same_v<T, harness::AgentPick::NotReady>)
          return fmt::format("Unavailable({}, {})", records::harness_id_text(value.agent),
                             harness::readiness_text(value.readiness));
        else if constexpr (std::is_same_v<T, harness::AgentPick::Problem>)
          return fmt::format("Ask({}, {})", records::harness_id_text(value.agent), value.kind);
        else
          return "NoAgent";
      },
      pick.value);
}

// After the backend's answer: the pick, and the change it settles.
SwitchOutcome after_pick(const VoiceToolParts& parts, const VoiceContext& context, const SwitchCall& call,
                         std::optional<records::JsonValue> reply, const std::vector<store::AgentChoice>& snapshot,
                         const std::vector<std::string>& lines, base::MonoTime asked_at) {
  if (!reply) return {tool_error_answer(std::string(kPickFailed)), std::nullopt};
  Json answer = reply->get();
  // A null reply counts as an empty answer and not as a failure: the agent is filled in from the
  // call and the pick still runs. A list or a plain string fails.
  if (answer.is_null()) answer = Json::object();
  if (!answer.is_object()) return {tool_error_answer(std::string(kPickFailed)), std::nullopt};
  // The agent named in the call stands in when the backend gave none or something that is not
  // text. An agent text from the backend is kept, even if it differs from the call's.
  if (const auto agent = answer.find("agent"); (agent == answer.end() || !agent->is_string()) && !call.requested.empty())
    answer["agent"] = call.requested;
  // `snapshot` and `lines` are the ones the backend's request was built from, so the pick is made
  // against the same catalog and words.
  const harness::AgentPick pick = harness::pick_agent_and_model(
      answer, snapshot, call.current, call.model ? std::optional<std::string_view>(*call.model) : std::nullopt, lines);
  // Counted from just before the request, so it includes the wait for the second blocking task to
  // start.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(parts.answers.clock.mono_now() - asked_at).count();
  const auto used = answer.find("model_used");
  parts.answers.log.line(fmt::format("[voice] agent pick ({} ms, {}): {} → {}", elapsed,
                                     used != answer.end() && used->is_string() ? used->get<std::string>() : "?",
                                     quoted_list(lines), describe_pick(pick)));
  const auto* picked = std::get_if<harness::AgentPick::Picked>(&pick.value);
  if (!picked) {
    // The failure text gets the model asked for, or else the effort. One of them is set, since a
    // call with neither doesn't reach the backend.
    const std::string asked = call.model ? *call.model : call.effort.value_or(std::string());
    return {tool_error_answer(harness::agent_pick_failure_text(pick, asked)), std::nullopt};
  }
  // Stays empty when the pick names no model, so an effort can change alone. A model without a
  // label goes by its id.
  std::optional<turn::ModelChoice> model;
  if (picked->model_id) model = turn::ModelChoice{*picked->model_id, picked->model_label.value_or(*picked->model_id)};
  // The picked agent decides here, not the requested one: if the pick settles on another agent,
  // the work moves to a new chat.
  if (call.current && picked->agent == *call.current)
    return change_chat_in_place(parts, context, model, picked->effort, call.task);
  return hand_work_to_new_chat(parts, context, std::string(records::harness_id_text(picked->agent)), model,
                               picked->effort, call.task, call.current);
}

// The request after an in-place change goes to this chat's agent like any spoken request; the
// delivery's answer begins with the change's text.
void deliver_follow_up(const VoiceToolParts& parts, const VoiceContext& context, const std::string& id,
                       const FollowUp& follow_up) {
  delivery::deliver_voice_request(parts, delivery::SpokenRequest{.voice = context,
                                                                 .call_id = id,
                                                                 .tool = std::string(kSwitchHarnessTool),
                                                                 .instruction = follow_up.task,
                                                                 .folder = context.folder,
                                                                 .target = context.sid,
                                                                 .route_label = std::nullopt,
                                                                 .new_chat_note = std::nullopt,
                                                                 .leading_note = follow_up.lead,
                                                                 .answer_call = {}});
}

// Answers the call once: its outcome, or the follow-up's delivery.
void finish(const VoiceToolParts& parts, const VoiceContext& context, const std::string& id,
            std::atomic<bool>& answered, SwitchOutcome outcome) {
  // exchange() returns the old value, so the first to come answers and later ones leave. The
  // change itself is already made by then, as `outcome` is worked out before this call; a
  // follow-up that comes too late is not delivered.
  if (answered.exchange(true)) return;
  if (outcome.follow_up) return deliver_follow_up(parts, context, id, *outcome.follow_up);
  answer_voice_tool(parts.answers, context, id, kSwitchHarnessTool, std::move(outcome.answer));
}

// A task that ended before it answered still answers.
auto answer_if_lost(const VoiceToolParts& parts, const VoiceContext& context, const std::string& id,
                    std::shared_ptr<std::atomic<bool>> answered) {
  // Holds copies, because it can run after the function that built it has returned.
  return [parts, context, id, answered](base::BlockingEnd end) {
    // Finished has to be tested first. The first task can end normally while the backend's reply
    // is still awaited, and setting the flag then would make finish() drop the real answer.
    if (end.how == base::BlockingEnd::How::Finished || answered->exchange(true)) return;
    parts.answers.log.line(fmt::format("[gemini] the switch_harness task ended early: {}", end.describe()));
    answer_voice_tool(parts.answers, context, id, kSwitchHarnessTool,
                      tool_error_answer(fmt::format("Lumo couldn't switch: {}", end.describe())));
  };
}

}  // namespace

// Collects up to `count` lines from the newest back, then reverses them into the order they were
// said. With a count of 2 and the user's lines a, b, c, it collects c, b and returns b, c. With
// fewer lines the list is shorter or empty.
std::vector<std::string> recent_user_lines(std::span<const std::string> lines, std::size_t count) {
  std::vector<std::string> kept;
  LastUserLines newest = last_user_lines(lines);
  while (kept.size() < count)
    if (auto line = newest.next())
      kept.push_back(std::move(*line));
    else
      break;
  return {kept.rbegin(), kept.rend()};
}

void run_switch_harness(const VoiceToolParts& parts, VoiceContext context, std::string id, Json args) {
  // Shared and on the heap, because the backend's reply can come after this function and the first
  // task have ended.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto lost = answer_if_lost(parts, context, id, answered);
  parts.runtime.spawn_blocking(
      [parts, context, id, args = std::move(args), answered]() {
        SwitchCall call = read_switch_call(parts, context, args);
        // Tested after read_switch_call(), which may have turned an unknown agent name into a
        // model that needs the backend.
        if (!call.model && !call.effort) {
          // No model or effort to resolve: no backend call.
          const std::string current_id = call.current ? std::string(records::harness_id_text(*call.current)) : "";
          // Without `current` there is no chat to change in place, so the work goes to a new chat
          // even when no agent was named.
          finish(parts, context, id, *answered,
                 call.current && call.requested == current_id
                     ? change_chat_in_place(parts, context, std::nullopt, std::nullopt, call.task)
                     : hand_work_to_new_chat(parts, context, call.requested, std::nullopt, std::nullopt, call.task,
                                             call.current));
          return;
        }
        std::vector<std::string> lines;
        {
          // Held just while the lines are copied, so users of the notes don't wait for the catalog
          // to be read and the request to be built.
          std::lock_guard lock(context.cells->voice_notes.lock);
          lines = recent_user_lines(context.cells->voice_notes.value, 4);
        }
        // Tells the backend which agent is in use, also when `current` is unset because of the
        // mode: the chat's stored harness is then read here. "claude" stays when there is no chat
        // or it can't be loaded.
        std::string current_name = "claude";
        if (call.current)
          current_name = records::harness_id_text(*call.current);
        else if (context.sid)
          if (auto chat = store::load_session(parts.answers.data, context.folder, *context.sid))
            current_name = chat->harness;
        std::vector<store::AgentChoice> snapshot =
            store::agent_catalog_snapshot(parts.agents.readiness, parts.agents.models);
        Json asked = Json::object();
        asked["harness"] = call.requested;
        // A missing model or effort becomes null, so `asked` has the same three fields for each
        // call.
        asked["model"] = call.model ? Json(*call.model) : Json(nullptr);
        asked["effort"] = call.effort ? Json(*call.effort) : Json(nullptr);
        Json body = harness::agent_pick_request_body(snapshot, current_name, lines, std::move(asked));
        const base::MonoTime asked_at = parts.answers.clock.mono_now();
        // The callback just starts another blocking task, so the work in after_pick() doesn't hold
        // up the thread that brings the reply. That task gets its own end handler on the same
        // flag, since the first task's handler can't see it fail.
        parts.agents.side.agent_pick(
            records::JsonValue(std::move(body)),
            [parts, context, id, answered, call = std::move(call), snapshot = std::move(snapshot),
             lines = std::move(lines), asked_at](std::optional<records::JsonValue> reply) mutable {
              parts.runtime.spawn_blocking(
                  [parts, context, id, answered, call = std::move(call), snapshot = std::move(snapshot),
                   lines = std::move(lines), asked_at, reply = std::move(reply)]() mutable {
                    finish(parts, context, id, *answered,
                           after_pick(parts, context, call, std::move(reply), snapshot, lines, asked_at));
                  },
                  answer_if_lost(parts, context, id, answered));
            });
      },
      std::move(lost));
}

}  // namespace lumo::voice::live
