#include "voice/tools/VoiceDelivery.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/registry/TurnFailure.h"
#include "platform/AgentFiles.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "records/WorkingAgent.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "turn/ReviewFlow.h"
#include "voice/delivery/Refinement.h"
#include "voice/delivery/ReviewBeforeSend.h"
#include "voice/live/SendCheckRecord.h"
#include "voice/live/ChatSummaries.h"
#include "voice/tools/FindNameTool.h"
#include "voice/tools/SpokenRouting.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/RelayTexts.h"
#include "voice/live/SpokenRequestTexts.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/live/SpokenLanguage.h"
#include "voice/routing/StateNotes.h"
#include "voice/routing/VocabLookup.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::chrono::seconds kSteeredTurnLimit{3600};

// The chat the agent turn runs in, once the turn names it (from the turn's thread).
struct TurnChat {
  void set(std::string sid) {
    std::lock_guard guard(mutex);
    value = std::move(sid);
  }
  std::optional<std::string> get() {
    std::lock_guard guard(mutex);
    return value;
  }
  std::mutex mutex;
  std::optional<std::string> value;
};

// What one delivery carries from step to step.
struct DeliveryState {
  SpokenRequest request;
  std::uint64_t started_ms = 0;
  std::vector<std::string> convo_lines;
  std::vector<std::string> shots;
  std::vector<std::string> attachments;
  std::optional<std::string> chat_at_start;
  std::vector<std::string> chat_files;
  // The voice mode as analytics name it.
  std::string mode;
  bool multi = false;
  bool one_voice = false;
  bool refine = false;
  bool review = false;
  std::optional<std::string> last_words;
  std::optional<std::string_view> language;
  std::string text;
  bool reviewed = false;
  std::string task_text;
  std::uint64_t in_flight = 0;
  std::uint64_t in_flight_ms = 0;
  std::uint64_t sent_ms = 0;
  DeliveryDecision decision;
};

// What the user said in the voice's lines, one text per line, without the "User: " in front.
std::vector<std::string> users_words(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines)
    if (line.starts_with("User: ")) words.emplace_back(base::trim(std::string_view(line).substr(6)));
  return words;
}

std::optional<std::string> resolve_chat(AgentRoad& road, const SpokenRequest& request) {
  if (request.target) return request.target;
  return road.active_chat_id();
}

void broadcast_voice_state(store::EventSink& windows, std::string_view state) {
  windows.broadcast(kVoiceStateEvent, base::compact_json(Json(state)));
}

// Answers the request's tool call: through the caller's own answer when it keeps the call, else to
// the call id under the tool's name.
void answer_tool_call(const live::VoiceToolParts& parts, const SpokenRequest& request, Json answer) {
  if (request.answer_call)
    request.answer_call(std::move(answer));
  else
    live::answer_voice_tool(parts.answers, request.voice, request.call_id, request.tool, std::move(answer));
}

void track(const live::VoiceToolParts& parts, std::string_view event, const Json& properties) {
  if (parts.answers.analytics) parts.answers.analytics->track_event(event, properties);
}

// Takes the voice's conversation lines and screenshots (each request carries what came since the
// last one), the attached files and a copy of the chat's message-box files.
void gather(const VoiceDeliveryParts& delivery, DeliveryState& state) {
  live::VoiceCells& cells = *state.request.voice.cells;
  {
    std::lock_guard lock(cells.voice_notes.lock);
    state.convo_lines = std::exchange(cells.voice_notes.value, {});
  }
  {
    std::lock_guard lock(cells.pending_screenshots.lock);
    state.shots = std::exchange(cells.pending_screenshots.value, {});
  }
  if (delivery.attachments) {
    state.attachments = delivery.attachments->take_voice_attachments();
    if (!state.attachments.empty()) delivery.windows.broadcast(kAttachConsumedEvent, "null");
  }
  state.chat_at_start = resolve_chat(delivery.road, state.request);
  if (state.chat_at_start && delivery.attachments)
    state.chat_files = delivery.attachments->voice_attachments_of(*state.chat_at_start);
}

// The settings, read at the delivery's start and kept for the whole of it.
void read_settings(const live::VoiceToolParts& parts, DeliveryState& state) {
  const platform::DataFolder& data = parts.answers.data;
  const platform::Settings settings = platform::read_settings(data);
  state.mode = backend::voice_mode_name(settings);
  state.one_voice = settings.voice_mega;
  state.multi = backend::voice_super_on(settings) || state.one_voice;
  state.refine = state.multi || settings.process_transcript;
  state.review = settings.review_before_send;
  state.last_words = live::last_user_words(state.convo_lines);
  if (state.last_words) state.language = routing::detect_indic_language(*state.last_words);
  state.text = state.request.instruction;
}

// The conversation that refinement and the Review window are given: the user's own last line
// alone when the voice serves several chats (its other lines may be about other chats), every
// line otherwise.
std::vector<std::string> request_convo(const DeliveryState& state) {
  if (!state.multi) return state.convo_lines;
  if (!state.last_words) return {};
  return {"User: " + *state.last_words};
}

// The review's chats are the road's and the tools' own; its voice is the one that heard the request.
class ReviewSides final : public ReviewChats, public ReviewVoice {
 public:
  ReviewSides(const live::VoiceToolParts& parts, AgentRoad& road, const SpokenRequest& request)
      : m_parts(parts), m_road(road), m_request(request) {}

  std::optional<std::string> active_chat() override { return m_road.active_chat_id(); }
  Result<OpenedChat> open_chat(std::string_view destination) override {
    if (!m_parts.chats) return Error("Lumo can't open another chat here");
    return routing::open_spoken_target(m_parts, destination);
  }
  void answer_tool(Json answer) override { answer_tool_call(m_parts, m_request, std::move(answer)); }
  void tell_voice(std::string text) override {
    m_parts.relays.queue_voice_relay(m_request.voice.key, live::RelayKind::Reply, text, 0, std::nullopt, std::nullopt);
  }

 private:
  const live::VoiceToolParts& m_parts;
  AgentRoad& m_road;
  const SpokenRequest& m_request;
};

// Holds the request in the Review window until the user decides; false when it was cancelled.
// An approval may change the text, and the folder, target and route label of a request sent to
// another chat.
bool review(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, DeliveryState& state) {
  const DeliveryReview& window = *delivery.review;
  SpokenRequest& request = state.request;
  ReviewRequest held{.text = state.text,
                     .convo = request_convo(state),
                     .shots = state.shots,
                     .attach = state.attachments,
                     .folder = request.folder,
                     .target = request.target,
                     .route_label = request.route_label,
                     .new_chat_note = request.new_chat_note,
                     .leading_note = request.leading_note,
                     .language = state.language ? std::optional<std::string>(*state.language) : std::nullopt,
                     .voice_key = request.voice.key,
                     .voice_has_own_chat = request.voice.is_chat_voice(),
                     .several_chats = state.multi};
  held.attach.insert(held.attach.end(), state.chat_files.begin(), state.chat_files.end());
  ReviewSides sides(parts, delivery.road, request);
  const ReviewParts review_parts{
      .data = parts.answers.data,
      .reviews = window.flow,
      .turns = window.turns,
      .setups = window.setups,
      .log = parts.answers.log,
      .chats = sides,
      .voice = sides};
  if (review_voice_request(review_parts, held) == ReviewEnd::Cancelled) return false;
  state.text = std::move(held.text);
  state.reviewed = held.reviewed;
  request.folder = std::move(held.folder);
  request.target = std::move(held.target);
  request.route_label = std::move(held.route_label);
  return true;
}

// Where refinement and the Review window work on the request. Refinement runs when `refine` is on,
// with the code names from the vocabulary of the voice's work folder; the Review window when
// `review` is on and the application has one. True when the delivery goes on.
bool refine_and_review(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, DeliveryState& state) {
  if (state.refine) {
    const std::optional<std::string> active = delivery.road.active_chat_id();
    const RefineParts refine{
        .data = parts.answers.data,
        .backend = delivery.backend,
        .log = parts.answers.log,
        .code_names = [&](std::string_view instruction) -> std::vector<std::string> {
          if (!parts.vocabulary) return {};
          const std::string folder = live::voice_chat_work_folder(parts.answers.data, state.request.voice, active).string();
          return routing::find_code_names_in_text(*parts.vocabulary, folder, instruction);
        }};
    state.text = refine_voice_request(refine, RefineInput{.instruction = state.text,
                                                          .folder = state.request.folder,
                                                          .target = state.request.target,
                                                          .active_chat = active,
                                                          .convo = request_convo(state),
                                                          .several_chats = state.multi});
  }
  if (state.review && delivery.review) return review(parts, delivery, state);
  return true;
}

// A request held in the Review window may be approved long after the user deleted its chat: it
// goes nowhere then, and no turn, voice or folder of the chat comes back for it. True when the
// reviewed request's chat is gone (its call was answered when it went into the window).
bool reviewed_chat_gone(const live::VoiceToolParts& parts, const DeliveryState& state) {
  const SpokenRequest& request = state.request;
  if (!state.reviewed || !request.target ||
      store::load_session(parts.answers.data, request.folder, *request.target))
    return false;
  parts.answers.log.line(
      fmt::format("[gemini] {}: the chat {} is gone — not sent", request.tool, *request.target));
  return true;
}

// Moves the chat's message-box files into its work folder's uploads, when the request still goes
// to the chat whose files were taken at the start.
void hand_over_message_box(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery,
                           DeliveryState& state) {
  if (state.chat_files.empty() || !delivery.attachments) return;
  const std::optional<std::string> chat = resolve_chat(delivery.road, state.request);
  if (!chat || chat != state.chat_at_start) return;
  const std::vector<std::string> removed = delivery.attachments->remove_voice_attachments(*chat);
  if (removed.empty()) return;
  const std::optional<records::Session> session = store::load_session(parts.answers.data, state.request.folder, *chat);
  const std::filesystem::path work = session ? store::chat_work_folder(parts.answers.data, state.request.folder, *session)
                                             : std::filesystem::path(state.request.folder);
  std::vector<std::string> copied;
  try {
    copied = platform::copy_items_stamped(work / snapshot::kUploadsFolder, removed, parts.answers.clock);
  } catch (const std::exception& failure) {
    parts.answers.log.line(fmt::format("[gemini] the message box files of {} couldn't be copied: {}", *chat,
                                       failure.what()));
  }
  parts.answers.log.line(
      fmt::format("[gemini] a spoken request to {} carries {} file(s) from its message box", *chat, copied.size()));
  state.attachments.insert(state.attachments.end(), copied.begin(), copied.end());
  Json consumed = Json::object();
  consumed["folder"] = state.request.folder;
  consumed["sid"] = *chat;
  consumed["paths"] = removed;
  delivery.windows.broadcast(kChatAttachConsumedEvent, base::compact_json(consumed));
}

void build_task_text(DeliveryState& state) {
  if (state.multi) {
    state.task_text = live::voice_request_prompt(
        state.text, state.last_words ? std::optional<std::string_view>(*state.last_words) : std::nullopt, state.shots,
        state.attachments);
    return;
  }
  state.task_text = live::build_agent_task_prompt(state.convo_lines, state.text, state.shots, state.attachments,
                                                  state.reviewed);
  if (state.request.route_label) state.task_text += fmt::format("\n[Routed by voice to {}]\n", *state.request.route_label);
}

ConfirmationFacts confirmation_facts(const DeliveryState& state) {
  return ConfirmationFacts{state.decision.delivery, state.request.new_chat_note, state.request.route_label,
                           state.request.leading_note};
}

// The chat's name in the one-voice mode's confirmation.
std::string confirmation_chat_label(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery,
                                    const DeliveryState& state) {
  return one_voice_chat_label(parts.answers.data, state.request.folder, resolve_chat(delivery.road, state.request),
                              state.request.new_chat_note.has_value());
}

void confirm(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, const DeliveryState& state) {
  const ConfirmationFacts facts = confirmation_facts(state);
  const SpokenRequest& request = state.request;
  if (state.reviewed) {
    // The call was answered while the request waited in the Review window; a decision given by
    // voice has had its own answer.
    if (delivery.review && delivery.review->flow.state().voice_decided()) return;
    const ReviewRelay relay =
        review_approved_relay(facts, state.one_voice, state.one_voice ? confirmation_chat_label(parts, delivery, state) : "");
    if (relay.channel == RelayChannel::Relay) {
      parts.relays.queue_voice_relay(request.voice.key, live::RelayKind::Reply, relay.text, 0, std::nullopt,
                                     std::nullopt);
    } else {
      live::post_voice_message(request.voice.link(),
                               live::VoiceOutbound::json(base::compact_json(live::project_context_message(relay.text))));
    }
    return;
  }
  Json answer;
  if (state.one_voice) {
    answer = live::sent_answer(confirmation_chat_label(parts, delivery, state), request.new_chat_note.has_value(),
                               state.language);
  } else {
    answer = Json::object();
    answer["status"] = final_status_text(facts);
  }
  answer_tool_call(parts, state.request, std::move(answer));
}

void raise_last_sent(const live::VoiceToolParts& parts, const std::string& folder, const std::string& sid) {
  const std::uint64_t now = parts.answers.clock.now_unix_ms();
  store::update_session(parts.answers.data, folder, sid, [now](records::Session& record) {
    if (record.last_sent && *record.last_sent >= now) return store::Save::No;
    record.last_sent = now;
    return store::Save::Yes;
  });
}

void track_send(const live::VoiceToolParts& parts, const DeliveryState& state, std::uint64_t send_ms) {
  Json properties = Json::object();
  properties["send_ms"] = send_ms >= state.started_ms ? send_ms - state.started_ms : 0;
  properties["tool"] = state.request.tool;
  properties["refined"] = state.text != state.request.instruction;
  properties["reviewed"] = state.reviewed;
  properties["routed"] = state.request.route_label.has_value();
  properties["new_chat"] = state.request.new_chat_note.has_value();
  properties["shots"] = state.shots.size();
  properties["mode"] = state.mode;
  properties["delivery"] = delivery_name(state.decision.delivery);
  track(parts, "voice_send", properties);
}

// What the voice is to say of a failed turn.
std::string failed_turn_text(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery,
                             const DeliveryState& state, const std::optional<std::string>& chat,
                             const std::string& error, harness::TurnFailureKind kind) {
  if (chat) {
    if (const auto session = store::load_session(parts.answers.data, state.request.folder, *chat)) {
      const std::optional<records::HarnessId> agent = records::parse_harness_id(session->harness);
      // The turn's own failure tells whether the agent is missing: the scan of installed agents
      // can miss one the driver starts (and that then fails for another cause, a sign-in).
      if (agent && kind == harness::TurnFailureKind::NotInstalled) {
        const std::string name = records::agent_display_name(records::harness_id_text(*agent));
        if (const auto other = delivery.road.other_installed_agent(state.request.folder, *agent)) {
          const std::string other_name = records::agent_display_name(records::harness_id_text(*other));
          return agent_missing_text(name, other_name, records::harness_id_text(*other));
        }
        return agent_missing_text(name, std::nullopt, std::nullopt);
      }
    }
  }
  return turn::turn_failed_text(error);
}

// The turn's outcome for the voice, as everything said about a chat goes: the chat's own voice
// says it (a new chat's, for the request that opened it), or the shared voice of the cross-chat
// modes, told which chat it is about.
void relay_outcome(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, const DeliveryState& state,
                   const std::optional<std::string>& chat, std::string text) {
  turn::queue_relay_for_chat(parts.answers.data, delivery.chat_voice,
                             turn::RelayRequest{state.request.folder, chat, std::nullopt, std::move(text), std::nullopt});
}

// Runs the agent turn for a "sent" request and hands its outcome to the voice.
void run_turn_and_relay(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, DeliveryState& state,
                        live::InflightVoiceRequests& inflight) {
  auto turn_chat = std::make_shared<TurnChat>();
  AgentTurn turn;
  turn.folder = state.request.folder;
  turn.target = state.request.target;
  turn.request_text = state.text;
  turn.task_text = state.task_text;
  if (state.language) turn.language = std::string(*state.language);
  turn.note_spoken_request = state.multi;
  if (state.request.target)
    if (auto entry = live::voice_request_log_entry(state.request.new_chat_note.has_value(), state.multi, state.text,
                                                   users_words(state.convo_lines)))
      turn.user_line = records::JsonValue(std::move(*entry));
  turn.on_chat = [turn_chat](std::string_view sid) { turn_chat->set(std::string(sid)); };
  turn.slot = std::move(state.decision.slot);
  std::optional<AgentTurnEnd> end;
  std::string join_error;
  try {
    end = delivery.road.start_turn(std::move(turn));
  } catch (const std::exception& failure) {
    join_error = failure.what();
  }
  inflight.finish_inflight_voice_request(state.in_flight);
  std::optional<std::string> chat = turn_chat->get();
  if (!chat) chat = resolve_chat(delivery.road, state.request);
  if (!end) {
    parts.answers.log.line(fmt::format("[gemini] send_claude join error: {}", join_error));
  } else if (end->failure) {
    parts.answers.log.line(fmt::format("[gemini] send_claude turn failed: {}", *end->failure));
    relay_outcome(parts, delivery, state, chat,
                  failed_turn_text(parts, delivery, state, chat, *end->failure, end->failure_kind));
  } else {
    const std::string reply(base::trim(end->reply));
    if (end->stopped) {
      // The user stopped it: nothing to tell.
    } else if (state.one_voice && !reply.empty()) {
      // The one voice tells chats apart: the answer comes with its chat's names and headline.
      const std::optional<std::string> language =
          state.language ? std::optional<std::string>(*state.language) : std::nullopt;
      relay_outcome(parts, delivery, state, chat,
                    routing::chat_speak_instruction(parts.answers.data, state.request.folder, chat, state.sent_ms,
                                                    reply, language));
    } else {
      const std::optional<std::string_view> request =
          state.request.voice.is_chat_voice() ? std::optional<std::string_view>(state.text) : std::nullopt;
      relay_outcome(parts, delivery, state, chat, turn::agent_finished_relay_text(request, reply));
    }
  }
  broadcast_voice_state(delivery.windows, "idle");
}

// The records of a delivery, then the request followed to its end by its delivery value.
void record_and_follow(const live::VoiceToolParts& parts, const VoiceDeliveryParts& delivery, DeliveryState& state) {
  live::InflightVoiceRequests& inflight = parts.relays.session().inflight_requests;
  broadcast_voice_state(delivery.windows, "thinking");
  const std::optional<std::string> chat = resolve_chat(delivery.road, state.request);
  if (chat) raise_last_sent(parts, state.request.folder, *chat);
  state.sent_ms = parts.answers.clock.now_unix_ms();
  track_send(parts, state, state.sent_ms);
  // The send check's memory: a request with no tool call is the check's own backup send.
  if (chat)
    record_spoken_send(parts.relays.session().send_check, *chat, state.request.call_id.empty() ? "Lumo" : "voice",
                       state.text, state.sent_ms);
  if (state.decision.delivery == Delivery::Steered && chat) {
    broadcast_voice_state(delivery.windows, "idle");
    delivery.road.wait_for_turn_end(*chat, state.in_flight_ms, kSteeredTurnLimit);
    inflight.finish_inflight_voice_request(state.in_flight);
    return;
  }
  if (state.decision.delivery == Delivery::Queued && chat) {
    Json changed = Json::object();
    changed["folder"] = state.request.folder;
    changed["sid"] = *chat;
    delivery.windows.broadcast(turn::kQueueChangedEvent, base::compact_json(changed));
    broadcast_voice_state(delivery.windows, "idle");
    // The request waits in the queue with its in-flight id: the turn that takes it ends the
    // record and tells the voice the outcome.
    return;
  }
  run_turn_and_relay(parts, delivery, state, inflight);
}

}  // namespace

DeliveryDecision decide_delivery(AgentRoad& road, const DecisionFacts& facts) {
  DeliveryDecision decision;
  if (!facts.chat || !facts.chat_voice || facts.multi || road.workspace_setup_busy(*facts.chat)) return decision;
  const std::string& chat = *facts.chat;
  const bool busy = road.chat_busy_state(chat) != platform::TurnState::NotRunning;
  if (busy && road.steer_running_turn(chat, facts.task_text)) {
    decision.delivery = Delivery::Steered;
    decision.reported = true;
    return decision;
  }
  Enqueue enqueued = road.enqueue_spoken_request(facts.folder, chat, facts.request_text, facts.task_text, facts.in_flight);
  if (enqueued.kind == EnqueueKind::Queued) decision.delivery = Delivery::Queued;
  if (enqueued.kind == EnqueueKind::StartWithFollowUp) decision.slot = std::move(enqueued.slot);
  decision.reported = busy || decision.delivery == Delivery::Queued;
  return decision;
}

void deliver_voice_request(const live::VoiceToolParts& parts, SpokenRequest request) {
  if (!parts.delivery) {
    answer_tool_call(parts, request, live::tool_error_answer("Not sent: requests by voice can't reach the agents here."));
    return;
  }
  const VoiceDeliveryParts& delivery = *parts.delivery;
  DeliveryState state{.request = std::move(request)};
  state.started_ms = parts.answers.clock.now_unix_ms();
  // A chat being deleted takes no new request: the user hears that, not that it was sent. Refused
  // before the gathering, which would take the conversation, screenshots and attachments waiting
  // for the next request.
  if (const std::optional<std::string> chat = resolve_chat(delivery.road, state.request);
      chat && delivery.road.chat_being_deleted(*chat)) {
    answer_tool_call(parts, state.request, live::tool_error_answer("Not sent: that chat is being deleted."));
    return;
  }
  gather(delivery, state);
  read_settings(parts, state);
  if (!refine_and_review(parts, delivery, state)) return;
  if (reviewed_chat_gone(parts, state)) return;
  if (const std::optional<std::string> chat = resolve_chat(delivery.road, state.request))
    delivery.road.schedule_chat_title(state.request.folder, *chat, state.text);
  hand_over_message_box(parts, delivery, state);
  build_task_text(state);

  live::InflightVoiceRequests& inflight = parts.relays.session().inflight_requests;
  state.in_flight = inflight.register_inflight_voice_request(state.request.voice.key, state.text);
  state.in_flight_ms = parts.answers.clock.now_unix_ms();

  const auto decided_at = parts.answers.clock.mono_now();
  state.decision = decide_delivery(delivery.road, DecisionFacts{resolve_chat(delivery.road, state.request),
                                                                state.request.folder, state.request.voice.is_chat_voice(),
                                                                state.multi, state.text, state.task_text,
                                                                state.in_flight});
  if (state.decision.reported) {
    Json properties = Json::object();
    properties["mode"] = delivery_name(state.decision.delivery);
    properties["via"] = "voice";
    properties["ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(parts.answers.clock.mono_now() - decided_at).count();
    track(parts, "chat_steer", properties);
  }
  confirm(parts, delivery, state);
  record_and_follow(parts, delivery, state);
}

}  // namespace lumo::voice::delivery
