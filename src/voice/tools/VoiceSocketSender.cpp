/*
 * Prepares the state note that goes ahead of a user turn and resets the voice's per-turn send
 * flags. The flags and the count of requests in flight yield a possible nothing-sent note. A
 * chat's own voice gets that note with the reply-short sentence added, while the voice of all
 * chats gets pending and viewing notes in front of it, as the settings choose.
 */
#include "voice/tools/VoiceSocketSender.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "store/EventSink.h"
#include "turn/ChatRelay.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/tools/EventHandling.h"
#include "voice/live/SpokenRequests.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

// Tests presence, not content: an empty string still counts as a note and gets the joining space.
std::optional<std::string> join_notes(std::optional<std::string> first, const std::optional<std::string>& then) {
  if (!first) return then;
  if (!then) return first;
  return *first + " " + *then;
}

}  // namespace

std::optional<std::string> voice_turn_start(const TurnStartParts& parts, const live::VoiceContext& voice,
                                            std::uint64_t now_ms) {
  log_user_turn_start(parts.diag, now_ms);
  Json line = Json::object();
  line["kind"] = "talk";
  line["text"] = "";
  line["sid"] = voice.sid ? Json(*voice.sid) : Json(nullptr);
  line["chat"] = nullptr;
  line["multi"] = false;
  parts.windows.broadcast(live::kVoiceLineEvent, base::compact_json(line));

  // Each exchange reads and clears in one step, so a flag set meanwhile by another thread counts
  // for the next turn. Both run before the early return, so either kind of voice starts clean.
  const bool claimed = voice.cells->claimed_send.exchange(false);
  const bool sent = voice.cells->send_claude_called.exchange(false);
  std::optional<std::string> note = live::nothing_sent_note(parts.inflight.inflight_voice_requests(voice.key),
                                                            claimed, sent, voice.is_chat_voice());
  if (voice.is_chat_voice()) return reply_short_note(note);

  // The voice of all chats, as its settings stand now (read once for both modes); the retired mode
  // goes first, so a pending note goes out once.
  const turn::CrossChatVoice modes = turn::CrossChatVoice::from_settings(platform::read_settings(parts.data));
  if (modes.super_plus) note = join_notes(parts.notes.take_pending_state_note(), note);
  // With pending P, viewing V and nothing-sent N, this mode alone gives "P V N". If the branch
  // above ran too, it already took P, and the result is "V P N".
  if (modes.mega) {
    std::optional<std::string> view = parts.notes.viewing_state_note();
    view = join_notes(parts.notes.take_pending_state_note(), view);
    note = join_notes(std::move(view), note);
  }
  return note;
}

std::string reply_short_note(const std::optional<std::string>& note) {
  return note ? *note + " " + std::string(kReplyShortNote) : std::string(kReplyShortNote);
}

std::string agent_name_from_id(std::string_view id) {
  const std::optional<records::HarnessId> agent = records::parse_harness_id(id);
  return agent ? std::string(records::harness_facts(*agent).name) : std::string("The agent");
}

}  // namespace lumo::voice::delivery
