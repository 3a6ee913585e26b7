/*
 * Gives a chat's voice the microphone for a while so that it can speak its waiting news and hear a
 * reply, then routes the microphone back. Each call of news_step is one tick: it first follows an
 * open turn, and only when none is left looks for waiting news, counts down and opens a turn. The
 * open turn lives in the session under its own lock, while the candidate and the labels are kept
 * in the caller's memory between ticks.
 */
#include "voice/live/NewsTurns.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/VoiceFloor.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

constexpr std::uint64_t kCountdownMs = 3000;
constexpr std::uint64_t kTurnQuietMs = 5000;

// Gives 0 when `then` is later than `now`, so a time ahead of the tick never wraps.
std::uint64_t turn_since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

std::string turn_payload(std::string_view sid, std::string_view chat, std::string_view label, std::string_view state,
                         std::optional<std::uint64_t> until, std::uint64_t total) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["sid"] = sid;
  payload["chat"] = chat;
  payload["label"] = label;
  payload["state"] = state;
  payload["until"] = until ? nlohmann::ordered_json(*until) : nlohmann::ordered_json(nullptr);
  payload["total"] = total;
  return base::compact_json(payload);
}

// What the turn's voice is doing: speaking its news, or working on its answer (a reply measured
// or a tool call of its current socket unanswered). None when the voice has left the list.
struct TurnVoice {
  bool speaking = false;
  bool thinking = false;
};
// Each cell's lock is taken while the voices' lock is held, which keeps the entry in the list
// while its cells are read. Code that takes these locks together must keep to that order.
std::optional<TurnVoice> turn_voice(GeminiSession& session, std::string_view key) {
  std::lock_guard voices(session.voices.lock);
  for (const VoiceEntry& entry : session.voices.value) {
    if (entry.context.key != key) continue;
    VoiceCells& cells = *entry.context.cells;
    TurnVoice voice;
    voice.speaking = cells.relaying.load();
    if (!voice.speaking) {
      std::lock_guard chat(cells.relay_chat.lock);
      voice.speaking = cells.relay_chat.value.has_value();
    }
    voice.thinking = cells.reply_timing.start_ms.load() != 0;
    if (!voice.thinking) {
      // Calls made on an earlier socket are not counted, so an unanswered one left from before a
      // reconnection does not keep the voice thinking.
      const std::uint64_t generation = cells.socket_generation.load();
      std::lock_guard calls(cells.tool_calls.lock);
      voice.thinking = std::any_of(cells.tool_calls.value.begin(), cells.tool_calls.value.end(),
                                   [&](const ToolCallRecord& call) {
                                     return call.socket_generation == generation && !call.answer;
                                   });
    }
    return voice;
  }
  return std::nullopt;
}

// Needs an open turn and the caller's hold on its lock. `turn` refers into `open`, so the reset
// comes after its last use. Setting last_busy_ms to now makes the next news wait a full countdown.
void end_turn(const NewsParts& parts, std::optional<NewsTurn>& open, std::uint64_t& last_busy_ms,
              const NewsInputs& in, std::string_view why) {
  const NewsTurn& turn = *open;
  // The chat on screen now gets the microphone; the one the turn began from serves only when no
  // chat is active.
  const std::string target = in.active ? *in.active : turn.back_to;
  parts.log.line("[voice] turn: " + turn.chat + " over (" + std::string(why) + ") — the mic back to " +
                 base::truncate_ellipsis(target, 8));
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["what"] = "end";
  props["why"] = why;
  props["secs"] = turn_since(in.now_ms, turn.started_ms) / 1000;
  props["replied"] = turn.replied;
  parts.analytics.track_event("news_turn", props);
  // Not needed: when the chat on screen has no voice, the microphone stays where it is.
  (void)parts.route_mic_to_voice(target);
  open.reset();
  last_busy_ms = in.now_ms;
}

// The open turn's state this tick; false when the turn ended.
bool follow_turn(const NewsParts& parts, std::optional<NewsTurn>& open, std::uint64_t& last_busy_ms,
                 const NewsInputs& in, NewsOutcome& out) {
  NewsTurn& turn = *open;
  const std::optional<TurnVoice> voice = turn_voice(parts.session, turn.key);
  if (!voice) {
    end_turn(parts, open, last_busy_ms, in, "gone");
    return false;
  }
  // The turn belongs to the chat it was opened over: it ends as soon as another chat, or none, is
  // active.
  if (!in.active || *in.active != turn.back_to) {
    end_turn(parts, open, last_busy_ms, in, "switched");
    return false;
  }
  // Later checks override earlier ones: speaking wins over thinking, and a live microphone wins
  // over both.
  std::string_view state = "reply";
  if (voice->thinking) state = "think";
  if (voice->speaking || in.playing) state = "speak";
  if (in.mic_live) {
    turn.replied = true;
    state = "hear";
  }
  std::optional<std::uint64_t> until;
  if (state == "reply") {
    // The turn ends once 5000 ms have passed without activity: with the last activity at 10000 it
    // still runs at 14999, showing 15000 as its end, and is over at 15000.
    if (turn_since(in.now_ms, turn.last_activity_ms) > kTurnQuietMs - 1) {
      end_turn(parts, open, last_busy_ms, in, "done");
      return false;
    }
    until = turn.last_activity_ms + kTurnQuietMs;
  } else {
    // Every state but "reply" restarts the quiet time, so a long answer or a slow tool call does
    // not use it up.
    turn.last_activity_ms = in.now_ms;
  }
  out.payload = turn_payload(turn.key, turn.chat, turn.label, state, until, kTurnQuietMs);
  out.only_chat = turn.key;
  return true;
}

// The first ready relay of another chat's connected voice: its key and ready time.
std::optional<std::pair<std::string, std::uint64_t>> waiting_news(GeminiSession& session, std::string_view active,
                                                                  std::uint64_t now) {
  // The connected keys are gathered before the relays' lock is taken, so that lock is not held
  // during the call.
  const std::vector<std::string> live = connected_voice_keys(session);
  std::lock_guard relays(session.pending_relays.lock);
  for (const PendingRelay& relay : session.pending_relays.value) {
    if (relay.key == active || relay.key == kRouterKey || relay.ready_at > now) continue;
    if (std::find(live.begin(), live.end(), relay.key) == live.end()) continue;
    return std::pair{relay.key, relay.ready_at};
  }
  return std::nullopt;
}

}  // namespace

NewsOutcome news_step(const NewsParts& parts, NewsMemory& memory, std::uint64_t& last_busy_ms,
                      const NewsInputs& in) {
  NewsOutcome out;
  // Held for the whole step, including the calls that route the microphone, so those must not take
  // this lock again.
  std::lock_guard turn_lock(parts.session.open_news_turn.lock);
  std::optional<NewsTurn>& open = parts.session.open_news_turn.value;
  // When the turn ends in this tick the step goes on, and the next waiting news may start its
  // countdown at once.
  if (open && follow_turn(parts, open, last_busy_ms, in, out)) return out;

  if (!in.active) return out;
  const auto news = waiting_news(parts.session, *in.active, in.now_ms);
  if (!news) {
    // News that goes away loses its place: if it returns, its countdown starts afresh.
    memory.candidate.reset();
    return out;
  }
  const auto& [key, ready_at] = *news;
  auto label = memory.labels.find(key);
  // The label is looked up once for each key and then kept, so a later change of name does not
  // show here.
  if (label == memory.labels.end()) label = memory.labels.emplace(key, parts.labels(key)).first;
  const auto& [chat, full_label] = label->second;
  // The time is when this key was first seen waiting, and stays while the key does; another key
  // starts anew.
  if (!memory.candidate || memory.candidate->first != key) memory.candidate = std::pair{key, in.now_ms};

  out.only_chat = in.active;
  if (in.playing || in.mic_live) {
    out.payload = turn_payload(key, chat, full_label, "wait", std::nullopt, kCountdownMs);
    return out;
  }
  // Counts from the later of the two times: last busy at 10000 and the news first seen at 12000
  // give 15000.
  const std::uint64_t limit = std::max(last_busy_ms, memory.candidate->second) + kCountdownMs;
  if (in.now_ms < limit) {
    out.payload = turn_payload(key, chat, full_label, "count", limit, kCountdownMs);
    return out;
  }
  // The voice left the list since it was seen: the start is tried again next tick.
  if (!parts.route_mic_to_voice(key)) return out;
  parts.log.line("[voice] turn: " + chat + " speaks — the mic is its (waited " +
                 std::to_string(turn_since(in.now_ms, ready_at)) + " ms)");
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["what"] = "start";
  props["waited_ms"] = turn_since(in.now_ms, ready_at);
  parts.analytics.track_event("news_turn", props);
  out.payload = turn_payload(key, chat, full_label, "speak", std::nullopt, kTurnQuietMs);
  // Opened only after the microphone was routed. The active chat is stored as the one to go back
  // to, and the last activity starts at now, so the voice has the full quiet time to begin
  // speaking.
  open = NewsTurn{key, *in.active, chat, full_label, in.now_ms, in.now_ms, false};
  out.only_chat = key;
  out.force = true;
  memory.candidate.reset();
  return out;
}

}  // namespace lumo::voice::live
