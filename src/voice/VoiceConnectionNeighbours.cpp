/*
 * Connects a live voice session to the rest of the application: tokens, setup messages, chat
 * history, screenshots, the socket writer, incoming events and the check on sent requests. Most
 * calls add this object's own parts and hand over to a free function. The chat side arrives later
 * through attach_turns(), which publishes it by atomic pointers; until then events are dropped,
 * send checks are skipped, and notes are made without the active chat or waiting items. The
 * records built at construction are shared by the reading, writing and history paths.
 */
#include "voice/VoiceConnectionNeighbours.h"

#include "backend/AccessToken.h"
#include "backend/AnalyticsQueue.h"
#include "backend/ServerClient.h"
#include "backend/VoiceModes.h"
#include "base/Base64.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "turn/AskState.h"
#include "turn/ReviewState.h"
#include "turn/TurnNeighbours.h"
#include "turn/WaitingItems.h"
#include "voice/audio/MicState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/delivery/SendCheck.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/VoiceSocketSender.h"
#include "voice/live/ClientMessages.h"
#include "voice/live/ConversationContext.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/HeardWords.h"
#include "voice/live/HistoryFit.h"
#include "voice/live/OfflineVoice.h"
#include "voice/tools/ScreenshotTool.h"
#include "voice/tools/SendClaudeTool.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/StartStopTools.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/live/VoiceWriter.h"
#include "voice/routing/RouterCandidates.h"
#include "voice/routing/StartOfDayNote.h"
#include "voice/routing/StateNotes.h"
#include "voice/routing/TalkChat.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

namespace lumo::voice::live {

// Each of the last three members is built from the one before it: the notes go into the records,
// and the records into the reading parts. The class has to declare them in that order, since
// declaration order decides initialisation.
VoiceConnectionNeighbours::VoiceConnectionNeighbours(VoiceNeighbourParts parts)
    : m_parts(parts),
      m_send_check_notes{m_parts.session.send_check, m_parts.clock},
      m_records{m_parts.clock, m_parts.diag, m_parts.data, m_send_check_notes},
      m_read{m_records,         m_parts.log,           m_parts.analytics,
             m_parts.playback,  m_parts.speaker_failed, m_parts.tool_call_started} {}

// Adds the wall-clock time in Unix milliseconds, which the record wants and the caller of this
// interface doesn't supply.
void VoiceConnectionNeighbours::TimedSendCheckNotes::send_check_note(std::string_view sid, std::string_view kind,
                                                                      std::string_view text) {
  record.send_check_note(sid, kind, text, clock.now_unix_ms());
}

// The server's side is this object's own call and analytics; the backup sends take the tools' own
// road, with their own copy of the tools' parts, as the tools' tasks do (a check may outlive the
// dispatcher).
class VoiceConnectionNeighbours::SendCheckSides final : public delivery::SendCheckServer,
                                                        public delivery::SendCheckVoice {
 public:
  SendCheckSides(VoiceConnectionNeighbours& owner, VoiceToolParts tool_parts)
      : m_owner(owner), m_tool_parts(std::move(tool_parts)) {}

  std::optional<records::JsonValue> send_check_call(records::JsonValue body) override {
    return m_owner.send_check_call(std::move(body));
  }
  void track_event(std::string_view name, const records::JsonValue& properties) override {
    m_owner.m_parts.analytics.track_event(name, properties.get());
  }
  // The text is wrapped as a project context message and posted to the voice's link as compact
  // JSON, not written to the socket here.
  void post_project_context(const VoiceContext& voice, std::string text) override {
    post_voice_message(voice.link(), VoiceOutbound::json(base::compact_json(project_context_message(text))));
  }
  // The request goes back to the voice's own chat and folder, under the tool name a spoken request
  // would use.
  void deliver(const VoiceContext& voice, std::string request) override {
    // No call id: the backup send answers no tool call, and the record counts it as Lumo's.
    delivery::deliver_voice_request(m_tool_parts, delivery::SpokenRequest{.voice = voice,
                                                                          .tool = "send_claude",
                                                                          .instruction = std::move(request),
                                                                          .folder = voice.folder,
                                                                          .target = voice.sid});
  }
  // Packs the request as the tool's arguments, a JSON object with the single key "task", so it can
  // take the same road as a tool call.
  void start_new_chat(const VoiceContext& voice, std::string request) override {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["task"] = std::move(request);
    // No call id: the new chat's answer is for nobody.
    run_new_workspace_tool(m_tool_parts, voice, std::string(), std::move(args));
  }

 private:
  // The owner holds this object as a member and so normally outlives it; server calls and
  // analytics go through this reference.
  VoiceConnectionNeighbours& m_owner;
  VoiceToolParts m_tool_parts;
};

// Defaulted here, where SendCheckSides is a complete type: a unique_ptr to it can't be destroyed
// where the class is merely declared.
VoiceConnectionNeighbours::~VoiceConnectionNeighbours() = default;

// Wires in the chat side once; a later call changes nothing. The guard is a plain pointer, so
// calls must not overlap. Pointers to the side's cards and review are kept, so both must live as
// long as they may be read here.
void VoiceConnectionNeighbours::attach_turns(const VoiceTurnSide& side) {
  if (m_events) return;
  // Made first, because the check's parts take it twice: as the server and as the voice.
  m_send_check_sides = std::make_unique<SendCheckSides>(*this, side.tools.parts());
  m_send_check = std::make_unique<delivery::SendCheckParts>(delivery::SendCheckParts{
      .data = m_parts.data,
      .clock = m_parts.clock,
      .log = m_parts.log,
      .record = m_parts.session.send_check,
      .inflight = m_parts.session.inflight_requests,
      .turns = m_parts.turns,
      .queue = side.queue,
      .setups = side.setups,
      .cards = side.cards,
      .review = side.review,
      .server = *m_send_check_sides,
      .voice = *m_send_check_sides});
  m_events = std::make_unique<LiveEventParts>(LiveEventParts{m_parts.data, m_parts.clock, m_parts.log, m_parts.windows,
                                                             m_parts.turns, side.active_chat, side.review,
                                                             m_parts.session, side.tools, *this});
  // Cards and review get pointers of their own, so that they can be asked about without going
  // through the event parts.
  m_cards.store(&side.cards);
  m_review.store(&side.review);
  // Stored last on purpose. A thread that loads a non-null pointer here also sees the finished
  // event parts, the check's parts and the two pointers above; stored earlier, it could let a
  // session use them half set.
  m_events_ready.store(m_events.get());
}

void VoiceConnectionNeighbours::note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message) {
  // The namespace is needed: inside the class the plain name would find this method and hide the
  // free function. The same holds for the other wrappers that share a name with what they call.
  live::note_sent_client_text(m_records, context, message);
}

// Turns the server's callback into a plain return value by blocking until the outcome is
// delivered. It must not be called on the thread that has to deliver it, which would then wait for
// itself.
std::expected<std::string, backend::BackendError> VoiceConnectionNeighbours::get_access_token(bool force) {
  // Held by shared pointer because a promise can't be copied, while a callback stored in something
  // like std::function has to be copyable.
  auto promise = std::make_shared<std::promise<backend::TokenOutcome>>();
  std::future<backend::TokenOutcome> answer = promise->get_future();
  m_parts.server.access_token(force ? backend::Refresh::Forced : backend::Refresh::IfNeeded,
                              [promise](backend::TokenOutcome outcome) { promise->set_value(std::move(outcome)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The runtime dropped the refresh: the program is closing.
    return std::unexpected(backend::offline_error("the program is closing"));
  }
}

nlohmann::ordered_json VoiceConnectionNeighbours::live_setup_message(std::string_view system_instruction,
                                                                     std::string_view voice_name, bool cross_chat,
                                                                     std::string_view modality,
                                                                     const nlohmann::ordered_json& resumption,
                                                                     const std::vector<std::string>& language_codes) {
  return live::live_setup_message(system_instruction, voice_name, cross_chat, modality, resumption, language_codes,
                                  m_parts.data);
}

void VoiceConnectionNeighbours::upgrade_setup_to_live_38(nlohmann::ordered_json& setup) {
  live::upgrade_setup_to_live_38(setup);
}

bool VoiceConnectionNeighbours::voice_mega_on() {
  return backend::voice_mega_on(m_parts.data);
}

// Works before attach_turns() too: the active chat is then unknown and the waiting text empty, but
// the note is still made from the data folder. Each pointer is loaded once, so the test and the
// use agree.
std::string VoiceConnectionNeighbours::start_of_day_note() {
  const LiveEventParts* events = m_events_ready.load();
  const std::optional<std::string> active = events ? events->active_chat.active_chat_id() : std::nullopt;
  const turn::AskState* cards = m_cards.load();
  const turn::ReviewState* review = m_review.load();
  // Needs both the cards and the review. The items are joined by line breaks, so "a" and "b"
  // become two lines with none after the last; the joining happens in this one expression because
  // the list is a temporary.
  std::string waiting =
      cards && review ? fmt::format("{}", fmt::join(turn::waiting_items_text(*cards, *review, m_parts.data), "\n"))
                      : std::string();
  return routing::start_of_day_note(routing::StartOfDayParts{
      .data = m_parts.data,
      .now_ms = m_parts.clock.now_unix_ms(),
      .candidates = routing::router_candidate_chats(m_parts.data, active, routing::talk_chat_sid()),
      .voice_log_rows = routing::recent_voice_log_rows(m_parts.data, 3),
      .waiting = std::move(waiting)});
}

// The callback is how the free function writes lines into this object's conversation records. It
// captures `this`, so it must not be kept beyond the object's life.
std::vector<ConversationLine> VoiceConnectionNeighbours::chat_memory_context(const VoiceContext& context) {
  return live::chat_memory_context(context, m_parts.data,
                                   [this](const VoiceContext& c, std::string_view role, std::string_view text) {
                                     record_conversation_line(c, role, text);
                                   });
}

// Repacks the images into the type the history builder takes. The fields are filled by position:
// type, position, data. The data is passed on unchanged, already base64 text when it comes from
// screenshot_image().
std::optional<nlohmann::ordered_json> VoiceConnectionNeighbours::conversation_so_far(
    const std::vector<ConversationLine>& lines, std::size_t own_lines, const std::vector<VoiceImage>& images) {
  std::vector<ScreenshotImage> screenshots;
  screenshots.reserve(images.size());
  for (const VoiceImage& image : images) screenshots.push_back({image.mime_type, image.position, image.data});
  return live::conversation_so_far(lines, own_lines, screenshots);
}

// Gives nothing when the picture can't be had, so a caller has to expect fewer images than
// screenshots. The position is carried over to keep the image's place in the conversation.
std::optional<VoiceImage> VoiceConnectionNeighbours::screenshot_image(const VoiceContext& context,
                                                                     const VoiceScreenshot& shot) {
  auto image = voice_screenshot_image(m_parts.data, context.folder, shot.path, m_parts.log);
  if (!image) return std::nullopt;
  // Base64 makes four characters of every three bytes, so a picture of 300000 bytes becomes 400000
  // characters, which matters where message size is limited.
  return VoiceImage{std::move(image->first), shot.position, base::base64_encode(image->second)};
}

// Returns the message, then its size in bytes, then the number of turns with images. The two
// counts share a type, so callers must keep to this order. The message is taken by value and moved
// along, which spares a copy of a history that may hold pictures.
std::optional<std::tuple<nlohmann::ordered_json, std::size_t, std::size_t>>
VoiceConnectionNeighbours::history_as_client_content(nlohmann::ordered_json message, std::size_t budget,
                                                     bool keep_images) {
  std::optional<FittedHistory> fitted = live::history_as_client_content(std::move(message), budget, keep_images);
  // Nothing fitted: no history message goes out.
  if (!fitted || fitted->turns == 0 || !fitted->message) return std::nullopt;
  return std::tuple<nlohmann::ordered_json, std::size_t, std::size_t>{std::move(*fitted->message), fitted->bytes,
                                                                     fitted->image_turns};
}

// Builds the writer's surroundings on this call's stack and then runs the writer. The notes, turn
// parts, side and writer parts refer to one another in that order, so the writer must be done with
// them when it returns. `socket` must not be null; this shared pointer keeps it alive meanwhile.
void VoiceConnectionNeighbours::voice_writer_task(VoiceContext context, std::shared_ptr<LiveSocketWriter> socket,
                                                  OutboundSender queue, ReplyDeadline reply_deadline) {
  // The one-voice mode's notes ahead of each user turn: a note left for it (a mute ended the talk)
  // and which chats the user views and talks to.
  struct StateNotes final : delivery::TurnStateNotes {
    explicit StateNotes(VoiceConnectionNeighbours& owner) : owner(owner) {}
    std::optional<std::string> take_pending_state_note() override { return routing::take_pending_state_note(); }
    std::string viewing_state_note() override {
      // Loaded anew for each note, so a writer started before attach_turns() picks up the active
      // chat from the next note on.
      const LiveEventParts* events = owner.m_events_ready.load();
      return routing::viewing_state_note(owner.m_parts.data,
                                         events ? events->active_chat.active_chat_id() : std::nullopt);
    }
    VoiceConnectionNeighbours& owner;
  } notes{*this};
  const delivery::TurnStartParts turn_start{.data = m_parts.data,
                                            .diag = m_parts.diag,
                                            .windows = m_parts.windows,
                                            .inflight = m_parts.session.inflight_requests,
                                            .notes = notes};
  // The writer's texts join the conversation's records, and its turns are noted in the
  // diagnostics.
  struct WriterSide final : VoiceWriterSide {
    WriterSide(VoiceConnectionNeighbours& owner, const delivery::TurnStartParts& turn_start)
        : owner(owner), turn_start_parts(turn_start) {}
    // Goes through the owner's method, so texts sent by the writer land in the same records as
    // those noted by other callers.
    void note_sent_client_text(const VoiceContext& c, const VoiceOutbound& message) override {
      owner.note_sent_client_text(c, message);
    }
    std::optional<std::string> turn_start(const VoiceContext& c, std::uint64_t now_ms) override {
      return delivery::voice_turn_start(turn_start_parts, c, now_ms);
    }
    void turn_end(std::uint64_t now_ms) override { log_user_turn_end(owner.m_parts.diag, now_ms); }
    VoiceConnectionNeighbours& owner;
    const delivery::TurnStartParts& turn_start_parts;
  } side{*this, turn_start};
  const VoiceWriterParts writer{m_parts.clock, m_parts.log, side};
  // The socket goes in as a plain reference while ownership stays with the parameter above;
  // context, queue and deadline are handed over for good.
  live::voice_writer_task(writer, std::move(context), *socket, std::move(queue), std::move(reply_deadline));
}

// Both strings are the caller's and may be changed by the call, as in flush_heard_words() and
// record_user_turn_end(), so the words of a turn can build up over several messages.
LiveEvents VoiceConnectionNeighbours::parse_live_server_message(const VoiceContext& context, std::string_view bytes,
                                                               std::string& user_words, std::string& reply_words) {
  return live::parse_live_server_message(m_read, context, bytes, user_words, reply_words);
}

std::pair<bool, std::uint64_t> VoiceConnectionNeighbours::handle_live_session_event(const VoiceContext& context,
                                                                                   LiveEvents events) {
  // Null until attach_turns() has finished. Events that come earlier aren't kept for later: three
  // of them are logged as 3 dropped, and the caller gets false and 0.
  LiveEventParts* parts = m_events_ready.load();
  if (!parts) {
    m_parts.log.line(fmt::format("[gemini] {} events before the chats were wired: {} dropped", context.key, events.size()));
    return {false, 0};
  }
  return live::handle_live_session_event(*parts, context, std::move(events));
}

LiveEvents VoiceConnectionNeighbours::flush_heard_words(const VoiceContext& context, std::string& user_words,
                                                       std::uint64_t now_ms) {
  // A short-lived adapter that lets the word flushing write to this object's records; it is gone
  // when the call returns.
  RecordsUserWords records(m_records);
  return live::flush_heard_words(records, context, user_words, now_ms);
}

void VoiceConnectionNeighbours::record_user_turn_end(const VoiceContext& context, std::string& user_words,
                                                     std::string& reply_words, LiveEvents& events) {
  live::record_user_turn_end(m_records, context, user_words, reply_words, events);
}

void VoiceConnectionNeighbours::report_voice_offline_time() {
  m_parts.offline.report_voice_offline_time();
}

bool VoiceConnectionNeighbours::relay_pending_for(std::string_view key) {
  // The list is shared with the rest of the session, so the lock is held for the whole scan. The
  // answer describes that moment, and an empty list gives false.
  std::lock_guard lock(m_parts.session.pending_relays.lock);
  const std::vector<PendingRelay>& relays = m_parts.session.pending_relays.value;
  return std::any_of(relays.begin(), relays.end(), [key](const PendingRelay& relay) { return relay.key == key; });
}

// Cards and review are tested separately, so one is enough for a yes, unlike the waiting text in
// start_of_day_note(), which needs both. Before attach_turns() both pointers are null and the
// answer is false.
bool VoiceConnectionNeighbours::ask_or_review_pending() {
  const turn::AskState* cards = m_cards.load();
  const turn::ReviewState* review = m_review.load();
  return (cards && cards->card_count() != 0) || (review && review->instruction().has_value());
}

void VoiceConnectionNeighbours::voice_diag_event(std::string_view name, const nlohmann::ordered_json& fields) {
  voice::voice_diag_event(m_parts.diag, name, fields);
}

std::uint64_t VoiceConnectionNeighbours::gate_events_closed() {
  return m_parts.activity.gate_events_closed.load();
}

void VoiceConnectionNeighbours::record_conversation_line(const VoiceContext& context, std::string_view role,
                                                         std::string_view text) {
  live::record_conversation_line(m_records, context, role, text);
}

// Does nothing until the chat side is attached. m_send_check is a plain pointer, so it is read
// after the atomic load: attach_turns() sets it before publishing the events, and testing it first
// would lose that guarantee.
void VoiceConnectionNeighbours::run_send_check(VoiceContext context, std::uint64_t send_calls,
                                               std::string user_words, std::string reply) {
  LiveEventParts* parts = m_events_ready.load();
  if (!parts || !m_send_check) return;
  delivery::run_send_check(parts->tools.parts().runtime, *m_send_check, std::move(context), send_calls,
                           std::move(user_words), std::move(reply));
}

// Reached through SendCheckSides, which passes the result on unchanged, so an empty answer here
// arrives at the check as an empty answer.
std::optional<records::JsonValue> VoiceConnectionNeighbours::send_check_call(records::JsonValue body) {
  return backend::backend_call_waited(m_parts.server, "sendcheck", std::move(body));
}

}  // namespace lumo::voice::live
