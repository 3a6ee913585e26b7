/*
 * Waits a moment after a voice's turn, shows the server the chat's talk and state, and acts on its
 * verdict. Cheap local checks come first, so a new send, a waiting review or a timeline without
 * user words ends the check before the server is called. The voice's send counter ties the steps
 * together: it is compared with its value at the turn's end both before and after the call. A
 * missed request goes out only if the record lets this check claim it; otherwise the remaining
 * action is a correcting note for a voice that misstated the agent's status.
 */
#include "voice/delivery/SendCheck.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/RequestQueue.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "turn/AskState.h"
#include "turn/ReviewState.h"
#include "voice/live/SpokenRequests.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kQueuedTexts = 20;
constexpr std::size_t kNoteRequestChars = 300;

constexpr std::string_view kFalseStatusNote =
    "(Lumo state, not from the user: the agent is NOT running anything in this chat now — its last work is "
    "over. Don't say it's still working; if the user wants something done, call send_claude.)";

// Trimming comes before the cut, so white space at the start takes nothing from the character
// limit.
std::string check_text(std::string_view text) {
  return base::truncate_ellipsis(base::trim(text), kSendCheckTextChars);
}

bool is_send(const SendCheckEntry& entry) { return entry.kind == "sent" || entry.kind == "typed"; }

// Requests are matched by their trimmed text alone, so a timeline entry counts as queued whenever
// the same words wait in the queue.
bool is_queued(std::string_view text, const std::vector<std::string>& queued) {
  const std::string_view trimmed = base::trim(text);
  return std::any_of(queued.begin(), queued.end(),
                     [&](const std::string& waiting) { return base::trim(waiting) == trimmed; });
}

// Gives each send a state. With A sent, B sent, C typed, C still in the queue and a turn running,
// A is "finished", B "running" and C "queued"; with no turn running, B is "finished" too. Entries
// that are not sends keep an empty state.
Json timeline_items(const std::vector<SendCheckEntry>& timeline, const SendCheckState& state) {
  // The last send that no longer waits in the queue is the one a running turn works on.
  std::optional<std::size_t> last_send;
  // The decrement inside the condition walks from the last index down to 0 without wrapping the
  // unsigned counter, and an empty timeline skips the loop.
  for (std::size_t i = timeline.size(); i-- > 0;)
    if (is_send(timeline[i]) && !is_queued(timeline[i].text, state.queued)) {
      last_send = i;
      break;
    }
  Json items = Json::array();
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const SendCheckEntry& entry = timeline[i];
    std::string send_state;
    if (is_send(entry)) {
      // The queue is asked first, so a waiting request is not reported as running. When each send
      // still waits, `last_send` is empty and equals no index.
      if (is_queued(entry.text, state.queued))
        send_state = "queued";
      else
        send_state = state.running && last_send == i ? "running" : "finished";
    }
    Json item = Json::object();
    item["kind"] = entry.kind;
    item["text"] = entry.text;
    item["how"] = entry.how;
    item["state"] = std::move(send_state);
    items.push_back(std::move(item));
  }
  return items;
}

Json check_texts(const std::vector<std::string>& texts, std::size_t limit) {
  Json out = Json::array();
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) out.push_back(check_text(texts[i]));
  return out;
}

bool review_waits(const turn::ReviewState& review) { return review.instruction().has_value(); }

// The chat's label and agent as the check names them; "this chat" and "Claude Code" when the
// chat does not load.
std::pair<std::string, std::string> chat_names(const SendCheckParts& parts, const live::VoiceContext& voice) {
  // The two defaults fall away separately: a blank title keeps "this chat" while a recognised
  // harness still supplies the agent's name, and the other way round.
  std::pair<std::string, std::string> names{"this chat", "Claude Code"};
  const std::optional<records::Session> chat = store::load_session(parts.data, voice.folder, *voice.sid);
  if (!chat) return names;
  if (!base::trim(chat->title).empty()) names.first = chat->title;
  if (auto agent = records::harness_id_from_text(chat->harness))
    names.second = std::string(records::harness_facts(*agent).name);
  return names;
}

// Reads the chat's state at one moment, from several sources in turn. In-flight requests are
// looked up by the voice's key, the rest by chat id, so `voice.sid` must be set; send_check_now
// returns early when it is not.
SendCheckState chat_state(const SendCheckParts& parts, const live::VoiceContext& voice) {
  const std::string& sid = *voice.sid;
  SendCheckState state;
  state.running = parts.turns.running_turn(sid) != nullptr;
  state.running_on = parts.inflight.inflight_voice_requests(voice.key);
  state.setting_up = parts.setups.busy(sid);
  for (const platform::QueuedRequest& waiting : parts.queue.chat_queue_get(sid)) state.queued.push_back(waiting.text);
  state.question = parts.cards.pending_question_text(sid);
  return state;
}

}  // namespace

Json send_check_request_body(std::string_view chat_label, std::string_view agent_name,
                             const std::vector<SendCheckEntry>& timeline, const SendCheckState& state,
                             std::string_view user_words, std::string_view voice_words) {
  Json state_object = Json::object();
  state_object["running"] = state.running;
  // Passing the list's own size as the limit sends all requests in flight; only the queued texts
  // are capped, at the first 20.
  state_object["running_on"] = check_texts(state.running_on, state.running_on.size());
  state_object["setting_up"] = state.setting_up;
  state_object["queued"] = check_texts(state.queued, kQueuedTexts);
  // Null fits here because send_check_now gives up while a review waits, before it builds a body.
  state_object["review"] = nullptr;
  state_object["ask"] = state.question ? Json(check_text(*state.question)) : Json(nullptr);
  Json body = Json::object();
  body["chat"] = check_text(chat_label);
  body["agent"] = check_text(agent_name);
  body["user"] = check_text(user_words);
  body["lumo"] = check_text(voice_words);
  body["timeline"] = timeline_items(timeline, state);
  body["state"] = std::move(state_object);
  return body;
}

std::optional<MissedSend> parse_missed_send(const Json& answer) {
  if (!base::bool_or(answer, "missed_send", false)) return std::nullopt;
  const std::string* request = base::string_member(answer, "request");
  // A verdict without usable words can't be delivered, so {"missed_send": true, "request": "  "}
  // counts as no missed send.
  if (!request || base::is_blank(*request)) return std::nullopt;
  return MissedSend{std::string(base::trim(*request)), base::bool_or(answer, "new_chat", false)};
}

bool same_request_text(std::string_view a, std::string_view b) {
  return base::to_lower(base::collapse_white_space(a)) == base::to_lower(base::collapse_white_space(b));
}

bool already_delivered(std::string_view request, const std::vector<std::string>& deliveries,
                       const std::vector<std::string>& running_on) {
  // The comparison ignores case and spacing: "Fix  the Tests" matches an earlier "fix the tests",
  // but any other change in wording makes it a different request.
  auto same = [request](const std::string& text) { return same_request_text(request, text); };
  return std::any_of(deliveries.begin(), deliveries.end(), same) ||
         std::any_of(running_on.begin(), running_on.end(), same);
}

void send_check_now(const SendCheckParts& parts, const live::VoiceContext& voice, std::uint64_t sends_at_end,
                    std::string_view user_words, std::string_view voice_words) {
  if (!voice.sid) return;
  const std::string& sid = *voice.sid;
  parts.clock.sleep_for(std::chrono::milliseconds(kSendCheckDelayMs));
  const live::VoiceCells& cells = *voice.cells;
  // The delay gives a late tool call time to arrive. If the counter stood at 3 when the turn ended
  // and is 4 now, the voice did send something and the check has nothing to make up for.
  if (cells.send_calls.load() != sends_at_end || review_waits(parts.review)) {
    parts.log.line(fmt::format("[gemini] send check ({}): skipped — a send / Review came", voice.key));
    return;
  }
  const std::vector<SendCheckEntry> timeline = parts.record.send_check_timeline(sid);
  // Nothing the user said since the last send: nothing can have been promised.
  if (std::none_of(timeline.begin(), timeline.end(), [](const SendCheckEntry& e) { return e.kind == "user"; }))
    return;
  const auto [label, agent] = chat_names(parts, voice);
  const SendCheckState state = chat_state(parts, voice);
  Json body = send_check_request_body(label, agent, timeline, state, user_words, voice_words);

  // The monotonic clock is used for the duration so that a change of the system time can't distort
  // it.
  const base::MonoTime asked = parts.clock.mono_now();
  std::optional<records::JsonValue> answered = parts.server.send_check_call(records::JsonValue(std::move(body)));
  if (!answered) return;  // skipped or failed: the call logged why
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(parts.clock.mono_now() - asked).count());
  const Json& answer = answered->get();

  const std::string kind = base::string_or(answer, "kind", "other");
  const bool guard = base::bool_or(answer, "guard", false);
  const bool false_status = base::bool_or(answer, "false_status", false);
  const std::optional<MissedSend> missed = parse_missed_send(answer);
  bool fired = false;
  // Deciding and noting the send as delivered is one step, so a check that decides at the same
  // moment finds it delivered.
  if (missed && cells.send_calls.load() == sends_at_end)
    fired = parts.record.claim_voice_delivery(
        sid, parts.clock.now_unix_ms(), missed->request, [&](const std::vector<std::string>& recent) {
          // The requests in flight are read afresh instead of taken from `state`, which dates from
          // before the server call. True tells the claim that the request is already on its way,
          // so it must not go out twice.
          return already_delivered(missed->request, recent, parts.inflight.inflight_voice_requests(voice.key));
        });

  parts.log.line(fmt::format("[gemini] send check ({}): {} — {} in {} ms over {} lines ({}){}{}", voice.key,
                             kind, fired ? "Lumo sends it" : "nothing to send", ms, timeline.size(),
                             base::string_or_empty(answer, "model"),
                             guard ? ", its own notes said not sent" : "",
                             false_status ? ", the voice said it's working while nothing runs" : ""));
  // The event is tracked for each answered check, whether or not it sends anything, and `running`
  // reports the state the server was shown.
  Json properties = Json::object();
  properties["fired"] = fired;
  properties["kind"] = kind;
  properties["new_chat"] = missed && missed->new_chat;
  properties["ms"] = ms;
  properties["v"] = 2;
  properties["lines"] = timeline.size();
  properties["guard"] = guard;
  properties["false_status"] = false_status;
  properties["running"] = state.running;
  parts.server.track_event("voice_backup_send", records::JsonValue(std::move(properties)));

  if (fired) {
    // The setting silences only the note; the request goes out either way. The note quotes at most
    // 300 characters, while the delivery below gets the full text.
    if (platform::read_settings(parts.data).voice_send_check_note)
      parts.voice.post_project_context(
          voice, fmt::format("(Lumo state, not from the user: you said you'd pass this on but didn't call the "
                                 "tool, so Lumo sent \"{}\" for you. Don't send it again.)",
                                 base::truncate_ellipsis(missed->request, kNoteRequestChars)));
    // The send is recorded under the voice's own chat although the request goes to a new one. The
    // return then keeps it from being delivered to the voice's chat as well.
    if (missed->new_chat) {
      parts.record.send_check_record_send(sid, "sent", "Lumo, to a new chat", missed->request,
                                          parts.clock.now_unix_ms());
      parts.voice.start_new_chat(voice, missed->request);
      return;
    }
    parts.voice.deliver(voice, missed->request);
    return;
  }
  // The note says outright that nothing runs, so a turn, a setup, a queued request or one in
  // flight is enough to hold it back. In-flight requests are checked again here because one may
  // have started during the server call.
  if (false_status && !state.running && !state.setting_up && state.queued.empty() &&
      parts.inflight.inflight_voice_requests(voice.key).empty())
    parts.voice.post_project_context(voice, std::string(kFalseStatusNote));
}

void run_send_check(base::Runtime& runtime, const SendCheckParts& parts, live::VoiceContext voice,
                    std::uint64_t sends_at_end, std::string user_words, std::string voice_words) {
  // The task outlives this call, so it owns its voice and texts. Copying `parts` copies only
  // references, which is why the objects behind them must outlive the task.
  runtime.spawn_blocking(
      [parts, voice = std::move(voice), sends_at_end, user = std::move(user_words),
       words = std::move(voice_words)] { send_check_now(parts, voice, sends_at_end, user, words); },
      [&log = parts.log](base::BlockingEnd end) {
        if (end.how != base::BlockingEnd::How::Finished)
          log.line(fmt::format("[gemini] the send check ended early: {}", end.describe()));
      });
}

}  // namespace lumo::voice::delivery
