/*
 * Decides whether a request joins the running turn, waits in the chat's queue or starts a turn,
 * and runs that turn to its reply. send_typed_request and requeue_request make the choice and hand
 * a request that can start to deliver_request_to_chat, which blocks the calling thread until the
 * agent has answered. Queued requests start again from the reservation's release callback or from
 * continue_or_return_queue; both lead to send_next_queued, which merges them and delivers them on
 * a thread of its own. A reservation or claim travels with the request into the turn.
 */
#include "turn/RequestSending.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "turn/ChatOperations.h"
#include "turn/ChatRelay.h"
#include "turn/SentRequestHooks.h"
#include "turn/SessionEvents.h"
#include "turn/SlashCommandCache.h"
#include "turn/StatusRows.h"
#include "turn/TurnRunner.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

// Without attachments the text goes out unchanged. With them, "look" and "/a" give "look", a blank
// line, the marker line and then "/a"; an empty text starts directly with the marker.
std::string agent_message(std::string_view text, const std::vector<std::string>& attachments) {
  std::string message(text);
  if (attachments.empty()) return message;
  if (!message.empty()) message += "\n\n";
  message += "[Attached — Read each of these files/folders]";
  for (const std::string& path : attachments) (message += '\n') += path;
  return message;
}

// Spoken requests are left out here; send_next_queued collects them through queue_sources and they
// reach the agent by delivered_message.
std::pair<std::string, std::vector<std::string>> merge_queued(const std::vector<platform::QueuedRequest>& requests) {
  // These pointers lead into `requests`, so they are good only while it lives; the texts and paths
  // returned are copies.
  const std::vector<const platform::QueuedRequest*> typed = unsourced_queue_requests(requests);
  std::string text;
  for (const std::string& part : trimmed_request_texts(typed)) {
    if (!text.empty()) text += "\n\n";
    text += part;
  }
  std::vector<std::string> paths;
  // Keeps the first occurrence of each path: requests with {a, b} and {b, c} give a, b, c.
  for (const platform::QueuedRequest* request : typed)
    for (const std::string& path : request->paths)
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  return {std::move(text), std::move(paths)};
}

// The agent gets each spoken request's `task`, while the transcript and the voice use its
// `request` (see spoken_request_words), so the two wordings may differ.
std::string delivered_message(std::string_view text, const std::vector<std::string>& attachments,
                              const std::vector<platform::VoiceOrigin>& spoken) {
  std::string message = agent_message(text, attachments);
  for (const platform::VoiceOrigin& origin : spoken) {
    if (!message.empty()) message += "\n\n";
    message += base::trim(origin.task);
  }
  return message;
}

// Blank requests leave no stray separator: "run the tests", "" and " push " give "run the tests;
// push".
std::string spoken_request_words(const std::vector<platform::VoiceOrigin>& spoken) {
  std::string words;
  for (const platform::VoiceOrigin& origin : spoken) {
    const std::string_view asked = base::trim(origin.request);
    if (asked.empty()) continue;
    if (!words.empty()) words += "; ";
    words += asked;
  }
  return words;
}

// With base "Stopped" and the texts a and b this gives: Stopped; the queued requests "a", "b"
// weren't sent and are back in the message box. No texts leave the base as it is.
std::string unsent_queue_note(std::string_view base, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::string(base);
  std::vector<std::string> quoted;
  for (const std::string& text : texts) quoted.push_back("\"" + base::truncate_ellipsis(text, 160) + "\"");
  const bool one = texts.size() == 1;
  return fmt::format("{}; {} {} {} back in the message box", base, one ? "the queued request" : "the queued requests",
                     fmt::join(quoted, ", "), one ? "wasn't sent and is" : "weren't sent and are");
}

// The threads' bodies use this object, so they must have ended before its members go.
RequestSender::~RequestSender() { join(); }

void RequestSender::join() {
  m_threads.join_all();
}

// The event names only the chat and carries no queue content. It is sent after the queue has
// changed, so a window that looks on receiving it finds the new state.
void RequestSender::queue_changed(std::string_view folder, std::string_view sid) {
  Json payload = Json::object();
  payload["folder"] = std::string(folder);
  payload["sid"] = std::string(sid);
  m_windows.broadcast(kQueueChangedEvent, base::compact_json(payload));
}

// Unlike the free function of this name, which judges the form alone, this looks the text up among
// the commands of the chat's own agent. Without a command cache, a stored chat or a known agent
// the answer is false, and the text is handled as ordinary words.
bool RequestSender::is_agent_command(std::string_view folder, std::string_view sid, std::string_view text) {
  if (!m_slash_commands || !text.starts_with('/')) return false;
  const auto chat = store::load_session(m_runner.services().data, folder, sid);
  if (!chat) return false;
  const auto agent = records::parse_harness_id(chat->harness);
  if (!agent) return false;
  return records::find_slash_command(m_slash_commands->agent_slash_commands(folder, *agent), text).has_value();
}

static Json steer_properties(std::string_view mode) {
  Json properties = Json::object();
  properties["mode"] = std::string(mode);
  properties["via"] = "typed";
  return properties;
}

// The checks run in a fixed order: setup, steering, queue, then a turn. "queued" and "steered"
// come back while the agent may still be working, but "sent" comes back only after the whole turn,
// and a failed turn comes back as an error. Only "queued" carries an id, the one chat_unqueue
// takes.
Result<SendResult> RequestSender::send_typed_request(const TypedRequest& request) {
  const std::string text(base::trim(request.text));
  if (text.empty() && request.attachments.empty()) return Error("nothing to send");
  // A project folder that is gone (or was never one) has no chat to run the request in.
  TRY(check_project_folder(request.folder));
  // A named chat must exist; the active or a new chat is used only when no chat was named, so a
  // stale id can't send the words elsewhere.
  std::optional<records::Session> named;
  if (request.sid) {
    named = store::load_session(m_runner.services().data, request.folder, *request.sid);
    if (!named) return Error("no such chat");
  }
  const records::Session chat = named ? std::move(*named) : m_runner.active_or_new_chat(request.folder);
  const std::string& sid = chat.id;
  // Read once, so the voice's note and `last_sent` carry the same time however long the steps
  // between take.
  const std::uint64_t now = m_runner.services().clock.now_unix_ms();
  // The chat's `last_sent` for a request that waits or joins the running turn; one that starts a
  // turn raises it with its transcript entry, and the agent's start waits for no save of it.
  const auto note_sent = [&] {
    store::update_session(m_runner.services().data, request.folder, sid, [now](records::Session& record) {
      // Keeps `last_sent` from going back: with 500 stored and 400 here nothing is saved. It also
      // makes a second call for the same request harmless.
      if (record.last_sent && *record.last_sent >= now) return store::Save::No;
      record.last_sent = now;
      return store::Save::Yes;
    });
  };
  if (!request.spoken) m_runner.services().voice.note_typed_request(sid, text, now);

  // While the chat's setup is busy the request just waits in the queue. This comes before steering
  // and enqueue_chat_request, which could otherwise lead to a turn at once.
  if (m_setup && m_setup->busy(sid)) {
    note_sent();
    platform::QueuedRequest queued =
        request.at ? m_queue.requeue_chat_request(sid, *request.at, text, request.attachments)
                   : m_queue.queue_chat_request(sid, text, request.attachments);
    queue_changed(request.folder, sid);
    return SendResult{"queued", queued.id};
  }
  // Only a snapshot: the turn may end before the steering below reaches it.
  const platform::TurnState state = m_turns.running_turn_state(sid);
  // One of the agent's slash commands goes to the agent as a turn of its own, never into the
  // running one; any other text starting with "/" (a path) is steered like ordinary text.
  if (request.attachments.empty() && state == platform::TurnState::Steerable && !request.queue &&
      !is_agent_command(request.folder, sid, text)) {
    note_sent();
    // When the turn no longer takes the text, this is false and the request goes on to the queue
    // step, so the words aren't lost.
    if (m_turns.steer_running_turn(sid, text, true)) {
      m_analytics.track_event("chat_steer", steer_properties("steered"));
      return SendResult{"steered", std::nullopt};
    }
  }
  // One call either queues the request or lets it start now, and a Reserved result holds the chat
  // for it. Asking first and queueing afterwards would leave a gap in which another request could
  // take the chat.
  platform::Enqueued enqueued =
      m_queue.enqueue_chat_request(sid, m_queue.new_queued_request(text, request.attachments), request.at);
  if (auto* queued = std::get_if<platform::Queued>(&enqueued)) {
    note_sent();
    queue_changed(request.folder, sid);
    m_analytics.track_event("chat_steer", steer_properties(request.queue ? "queued_tab" : "queued"));
    return SendResult{"queued", queued->request.id};
  }
  std::optional<platform::ChatReservation> reservation;
  if (auto* reserved = std::get_if<platform::Reserved>(&enqueued)) {
    // Set before the reservation is moved into the turn, so requests queued meanwhile are started
    // on its release. The folder is copied because the callback may run after `request` is gone.
    reserved->reservation.set_on_release(
        [this, folder = request.folder](std::string_view chat_id) { start_next_for_chat(folder, chat_id); });
    reservation.emplace(std::move(reserved->reservation));
  }
  TRY(deliver_request_to_chat(request.folder, sid, text, request.attachments, std::nullopt, std::nullopt,
                              std::move(reservation), request.spoken));
  return SendResult{"sent", std::nullopt};
}

// Works like send_typed_request for a chat already known, but without trying to steer, and puts
// the request at position `at`. Nothing to send counts as success here, not as an error.
Result<void> RequestSender::requeue_request(std::string_view folder, std::string_view sid, std::string_view typed,
                                            std::vector<std::string> attachments, std::size_t at) {
  const std::string text(base::trim(typed));
  if (text.empty() && attachments.empty()) return {};
  const std::string chat(sid);
  const std::string project(folder);
  auto queued = [&] {
    const std::uint64_t now = m_runner.services().clock.now_unix_ms();
    store::update_session(m_runner.services().data, project, chat, [now](records::Session& record) {
      if (record.last_sent && *record.last_sent >= now) return store::Save::No;
      record.last_sent = now;
      return store::Save::Yes;
    });
    queue_changed(project, chat);
  };
  if (m_setup && m_setup->busy(chat)) {
    m_queue.requeue_chat_request(chat, at, text, std::move(attachments));
    queued();
    return {};
  }
  // The attachments are copied, not moved, because the delivery below still needs them when the
  // request wasn't queued.
  platform::Enqueued enqueued = m_queue.enqueue_chat_request(chat, m_queue.new_queued_request(text, attachments), at);
  if (std::holds_alternative<platform::Queued>(enqueued)) {
    queued();
    return {};
  }
  std::optional<platform::ChatReservation> reservation;
  if (auto* reserved = std::get_if<platform::Reserved>(&enqueued)) {
    reserved->reservation.set_on_release(
        [this, project](std::string_view chat_id) { start_next_for_chat(project, chat_id); });
    reservation.emplace(std::move(reserved->reservation));
  }
  return deliver_request_to_chat(project, chat, text, std::move(attachments), std::nullopt, std::nullopt,
                                 std::move(reservation));
}

// Requests sent directly bring a reservation; those from the queue bring a claim and `sent_at`.
// `voice_passed` marks a request whose words came by voice without origins in `spoken`: its turn
// counts as a voice turn, but nothing is relayed here.
Result<void> RequestSender::deliver_request_to_chat(std::string_view folder, std::string_view sid, std::string text,
                                                    std::vector<std::string> attachments,
                                                    std::optional<std::uint64_t> sent_at,
                                                    std::optional<platform::TurnClaim> claim,
                                                    std::optional<platform::ChatReservation> reservation,
                                                    bool voice_passed, std::vector<platform::VoiceOrigin> spoken) {
  // Stays empty when there are no words, attachments or spoken requests. When typed and spoken
  // requests come together, the entry is of kind "user" and holds the typed ones.
  std::optional<Json> user;
  if (!text.empty() || !attachments.empty()) {
    user = Json::object();
    (*user)["kind"] = "user";
    (*user)["text"] = text;
    (*user)["attachments"] = attachments;
    if (sent_at) (*user)["sent_at"] = *sent_at;
  } else if (!spoken.empty()) {
    user = Json::object();
    (*user)["kind"] = "voice_turn";
    (*user)["text"] = spoken_request_words(spoken);
  }
  TurnOptions options;
  options.reservation = std::move(reservation);
  // The entry is handed over as a callback for the turn's start and isn't written here.
  options.on_started = append_entry_and_title(m_runner, std::string(folder), std::move(user));
  // Spoken requests make the message more than the command: it goes as ordinary text.
  if (spoken.empty() && request_slash_command(text) == "clear") watch_context_clear(m_runner, std::string(folder), options);
  const bool voice_turn = voice_passed || !spoken.empty();
  // Returns when the turn is over, so everything below deals with a finished reply.
  TurnReply reply = m_runner.start_turn(folder, std::string(sid), delivered_message(text, attachments, spoken), false,
                                        true, std::move(claim), std::move(options),
                                        TurnOrigin{.origin = voice_turn ? "voice" : "typed"});
  const TurnServices& services = m_runner.services();
  auto relay = [&](std::string said) {
    queue_relay_for_chat(services.data, services.voice,
                         RelayRequest{std::string(folder), std::string(sid), false, std::move(said), std::nullopt});
  };
  if (!spoken.empty()) {
    // The spoken requests end with their turn, and their voice hears how it went, as for one
    // sent at once. A stopped turn was told of by the stop.
    for (const platform::VoiceOrigin& origin : spoken) services.voice.finish_inflight_voice_request(origin.in_flight);
    if (const std::optional<std::string> failure = reply.failure_text()) {
      relay(turn_failed_text(*failure));
    } else if (!reply.stopped) {
      const std::string asked = spoken_request_words(spoken);
      relay(agent_finished_relay_text(asked, base::trim(reply.text)));
    }
  }
  // Comes after the spoken requests are closed and relayed; returning earlier would leave them in
  // flight and their voice without word of the failure.
  if (reply.failure) return Error(*reply.failure);
  // While the live voice is on this project, the chat's voice tells the user what the agent replied.
  if (!voice_turn && services.voice.voice_active_chat() == folder)
    if (std::optional<std::string> said = reply_relay_text(reply)) relay(std::move(*said));
  return {};
}

// `requests` have already left the queue, so the windows are told first. The claim moves into the
// thread and holds the chat until the turn takes it.
void RequestSender::send_next_queued(std::string_view folder, std::string_view sid, platform::TurnClaim claim,
                                     std::vector<platform::QueuedRequest> requests) {
  queue_changed(folder, sid);
  auto [text, paths] = merge_queued(requests);
  std::vector<platform::VoiceOrigin> spoken = queue_sources(requests);
  // The merged message carries the newest time of its parts: 100, 300 and 200 give 300.
  std::uint64_t queued_at = 0;
  for (const platform::QueuedRequest& request : requests) queued_at = std::max(queued_at, request.ts);
  // Everything is captured by value because the thread outlives the caller's views; `mutable` lets
  // the body move the captures on.
  auto body = [this, folder = std::string(folder), sid = std::string(sid), text = std::move(text),
               paths = std::move(paths), spoken = std::move(spoken), queued_at, claim = std::move(claim)]() mutable {
    auto sent = deliver_request_to_chat(folder, sid, std::move(text), std::move(paths), queued_at, std::move(claim),
                                        std::nullopt, false, std::move(spoken));
    // No caller waits for this delivery, so the log is where its failure ends up.
    if (!sent) m_log.line(fmt::format("[lumo] queued request for {}: {}", sid, sent.error().message()));
  };
  // best effort: a thread that can't start is logged, and the request stays in the chat's record
  (void)m_threads.start("lumo-next-turn", std::move(body), m_log);
}

// Acts only when the turn's end hands over both a claim and the next requests; any other end
// starts nothing here.
void RequestSender::continue_or_return_queue(std::string_view folder, std::string_view sid, platform::TurnEnd end) {
  using Kind = platform::TurnEnd::Kind;
  if ((end.kind == Kind::Next || end.kind == Kind::StoppedNext) && end.claim)
    send_next_queued(folder, sid, std::move(*end.claim), std::move(end.requests));
}

// The pop yields the requests together with a claim on the chat, so they start under that claim.
// With nothing to pop, nothing happens.
void RequestSender::start_next_for_chat(std::string_view folder, std::string_view sid) {
  if (auto popped = m_queue.pop_queued_request(sid))
    send_next_queued(folder, sid, std::move(popped->claim), std::move(popped->requests));
}

// False means the id was no longer in the queue, for instance because its turn has begun. The
// windows are told either way, so one showing an old queue can catch up.
bool RequestSender::chat_unqueue(std::string_view folder, std::string_view sid, std::string_view id) {
  const std::optional<platform::QueuedRequest> removed = m_queue.unqueue_chat_request(sid, id);
  queue_changed(folder, sid);
  if (removed && removed->origin) {
    // A spoken request taken back is over; its voice tells the user it was not sent.
    const TurnServices& services = m_runner.services();
    services.voice.finish_inflight_voice_request(removed->origin->in_flight);
    queue_relay_for_chat(services.data, services.voice,
                         RelayRequest{std::string(folder), std::string(sid), false,
                                      fmt::format("Tell the user in one short sentence that their queued request \"{}\" "
                                                  "was not sent \u2014 you took it back from the queue.",
                                                  base::truncate_ellipsis(removed->text, 160)),
                                      std::nullopt});
  }
  return removed.has_value();
}

}  // namespace lumo::turn
