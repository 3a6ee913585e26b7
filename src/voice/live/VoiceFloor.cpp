/*
 * Works out once per tick who is talking, clears news whose chat is gone, steps the news turn, and
 * then hands at most one message to a voice. A relay goes from tick to take_relay, which removes
 * it from the session's pending list and stamps its time, and on to hand_over, which prepares the
 * voice's cells and posts the text on its link. The floor's own state has no lock, so ticks must
 * come from one thread, while the session's lists and the voice's cells are shared and locked.
 * VoiceFloorThread runs one such floor at a time and joins the old thread before starting another.
 */
#include "voice/live/VoiceFloor.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/EventSink.h"
#include "turn/ChatRelay.h"
#include "turn/TurnNeighbours.h"
#include "voice/audio/MicState.h"
#include "voice/audio/TalkSlot.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/live/ChatSummaries.h"
#include "voice/live/VoiceRegistry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace lumo::voice::live {

namespace {

constexpr std::chrono::milliseconds kFloorTick{200};
constexpr std::uint64_t kSweepHoldMs = 3000;
constexpr std::uint64_t kQuietBeforeNewsMs = 3000;
constexpr std::uint64_t kBetweenRelaysMs = 1500;
constexpr std::string_view kSayAloud = "(Lumo: say this aloud — speak your reply.) ";

// Stops at 0 when `then` is later than `now`, as after the wall clock is set back: 1000 against
// 1200 gives 0, where plain unsigned subtraction would wrap to a huge wait that passes every
// check.
std::uint64_t floor_since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

bool listed(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Lists every registered voice, connected or not, so that the sweep still counts a voice that is
// between two connections as present.
std::vector<std::string> voice_keys(GeminiSession& session) {
  std::vector<std::string> keys;
  std::lock_guard voices(session.voices.lock);
  for (const VoiceEntry& entry : session.voices.value) keys.push_back(entry.context.key);
  return keys;
}

}  // namespace

std::uint64_t relay_spacing_ms(RelayKind kind) {
  switch (kind) {
    case RelayKind::Reply: return 0;
    case RelayKind::Ask: return 5000;
    case RelayKind::Report: return 60000;
  }
  return 0;
}

RelayPick pick_relay_to_speak(const std::vector<PendingRelay>& relays, std::uint64_t now_ms, bool hold,
                              const RelaySpacing& spacing, const std::vector<std::string>& connected) {
  if (relays.empty()) return {RelayPick::Decision::Nothing, 0};
  if (!hold) {
    for (std::size_t i = 0; i < relays.size(); ++i) {
      const PendingRelay& relay = relays[i];
      if (relay.ready_at > now_ms || !listed(connected, relay.key)) continue;
      // A relay that may not go yet is passed over and does not block those behind it. With a
      // Report spoken at 100000 and now at 130000, 30000 is less than 60000, so a ready Reply
      // later in the list is picked instead.
      auto last = spacing.find({relay.key, relay.kind});
      if (last == spacing.end() || floor_since(now_ms, last->second) >= relay_spacing_ms(relay.kind))
        return {RelayPick::Decision::Speak, i};
    }
  }
  // This index is one past the end, so a caller must check the decision before using it.
  return {RelayPick::Decision::Wait, relays.size()};
}

std::vector<std::string> connected_voice_keys(GeminiSession& session) {
  std::vector<std::string> keys;
  std::lock_guard voices(session.voices.lock);
  for (VoiceEntry& entry : session.voices.value) {
    VoiceLink& link = entry.context.link();
    // The slot's lock is taken inside the voices' lock, the same order as in hand_over, which
    // posts while it holds the voices.
    std::lock_guard slot(link.outbound.lock);
    if (link.outbound.value) keys.push_back(entry.context.key);
  }
  return keys;
}

// The microphone callback captures `this` and reads m_handles, so the object must stay at one
// address for its whole life; the deleted copy operations keep it there.
VoiceFloor::VoiceFloor(FloorNeighbours neighbours, VoiceHandles handles)
    : m_parts(std::move(neighbours)),
      m_handles(std::move(handles)),
      m_route_mic([this](std::string_view key) { return route_mic_to_voice(m_handles.mic_route, m_parts.session.voices, key); }) {}

bool VoiceFloor::stopped() const {
  return m_handles.voice_session_stop->load();
}

void VoiceFloor::tick() {
  GeminiSession& session = m_parts.session;
  const VoiceHandles& handles = m_handles;
  const std::uint64_t now = m_parts.clock.now_unix_ms();

  // Who is talking. The user speaks into a voice while the session's flag says so, and while the microphone's
  // speech is open at a voice or held in the talk key's buffer (the audio side keeps those bits).
  const bool user = handles.user_speaking->load() ||
                    (handles.mic_route.flags().speech_bits.load() & (kActivityOpenAtVoice | kSpeechOpenInTalkSlot)) != 0;
  bool playing = false;
  {
    std::lock_guard replies(handles.reply_queue.lock);
    playing = !handles.reply_queue.samples.empty();
  }
  const bool busy = user || playing;
  // A talk key in use counts for the news step only; it does not make the floor busy, and so does
  // not hold news by itself.
  const bool mic_live = user || m_parts.talk.talk_key_in_use();
  if (busy) {
    handles.last_speech_ms->store(now);
    m_state.last_busy_ms = now;
  }

  // The settings are read once a tick: the voice mode may change while the session runs.
  const platform::Settings settings = platform::read_settings(m_parts.data);
  // The hold time is set only when a sweep leaves news without a voice. Otherwise it stays old and
  // the sweep runs on every tick.
  if (floor_since(now, m_state.sweep_hold_ms) >= kSweepHoldMs) sweep_gone_relays(now);
  // This also updates last_user_ms, so it has to run before the quiet time is judged below.
  measure_gap(now, busy, user, settings);

  std::size_t queued = 0;
  {
    std::lock_guard relays(session.pending_relays.lock);
    queued = session.pending_relays.value.size();
  }
  const bool cross_chat = turn::CrossChatVoice::from_settings(settings).any();
  const bool per_chat_batch = queued > 0 && !cross_chat;

  NewsOutcome news;
  bool turn_open = false;
  {
    std::lock_guard turn(session.open_news_turn.lock);
    turn_open = session.open_news_turn.value.has_value();
  }
  // An open news turn keeps the step running even after the queue has emptied.
  if (!cross_chat && (queued > 0 || turn_open)) {
    const NewsParts parts{session, m_parts.analytics, m_parts.log, m_route_mic,
                          [this](std::string_view sid) { return chat_speech_labels(m_parts.data, sid); }};
    news = news_step(parts, m_state.news, m_state.last_busy_ms,
                     {now, playing, mic_live, m_parts.active_chat.active_chat_id()});
  }

  // Publish the news turn's state when it changed.
  if (news.payload != m_state.last_turn_text) {
    m_parts.events.broadcast(kVoiceTurnEvent, news.payload);
    m_state.last_turn_text = news.payload;
  }

  // Hold while anybody talks, and let the room be quiet for a while before news.
  const bool ready = per_chat_batch ? floor_since(now, m_state.last_user_ms) >= kQuietBeforeNewsMs &&
                                          floor_since(now, m_state.last_relay_ms) >= kBetweenRelaysMs
                                    : cross_chat || floor_since(now, m_state.last_busy_ms) >= kQuietBeforeNewsMs;
  // A forced outcome overrides both talk and quiet time. In a per-chat batch, if the user stopped
  // at 10000 and the last relay went at 12000, then at 13200 the user's 3200 ms suffice but the
  // relay's 1200 ms do not, so news waits; at 13600 both pass. Cross-chat news needs no quiet
  // time, only that nobody talks now.
  const bool hold = !news.force && (busy || (queued > 0 && !ready));

  if (auto relay = take_relay(now, hold, per_chat_batch, news)) hand_over(std::move(*relay), now);
}

std::optional<PendingRelay> VoiceFloor::take_relay(std::uint64_t now, bool hold, bool per_chat_batch,
                                                   const NewsOutcome& news) {
  GeminiSession& session = m_parts.session;
  // The voices are listed before the relay list's lock is taken: never the other way round.
  std::vector<std::string> connected = connected_voice_keys(session);
  if (news.only_chat) std::erase_if(connected, [&](const std::string& key) { return key != *news.only_chat; });
  static const RelaySpacing kNoSpacing;

  std::vector<PendingRelay> taken;
  {
    std::lock_guard relays_lock(session.pending_relays.lock);
    std::vector<PendingRelay>& relays = session.pending_relays.value;
    // Both locks are held from the pick to the removal, so the picked index stays valid and the
    // stamps match what was taken. The spacing lock is taken second.
    std::lock_guard spoken_lock(session.relay_spoken_at.lock);
    RelaySpacing& spoken = session.relay_spoken_at.value;
    // Forced news is picked against an empty map, so the 5 s and 60 s spacings do not delay it;
    // its time is still stamped below.
    const RelayPick pick = pick_relay_to_speak(relays, now, hold, news.force ? kNoSpacing : spoken, connected);
    if (pick.decision != RelayPick::Decision::Speak) return std::nullopt;
    if (per_chat_batch) {
      // A chat's news that is ready together goes out together, in one turn of its voice.
      const std::string key = relays[pick.index].key;
      // Kind and spacing do not matter here: once one relay of the chat is picked, a Report whose
      // 60 s are not over goes along with it. A relay whose ready_at lies ahead stays in the list.
      auto is_batch = [&](const PendingRelay& relay) { return relay.key == key && relay.ready_at <= now; };
      for (const PendingRelay& relay : relays) {
        if (is_batch(relay)) taken.push_back(relay);
      }
      // The predicate compares with a copy of the key, because erasing moves the list's elements
      // while the comparison is still going on.
      std::erase_if(relays, is_batch);
    } else {
      taken.push_back(std::move(relays[pick.index]));
      relays.erase(relays.begin() + static_cast<std::ptrdiff_t>(pick.index));
    }
    for (const PendingRelay& relay : taken) spoken[{relay.key, relay.kind}] = now;
  }
  // `taken` cannot be empty here: the picked relay is ready and has the batch's key, so the batch
  // holds at least that one.
  if (!per_chat_batch) return std::move(taken.front());
  m_parts.log.line("[voice] beta: " + std::to_string(taken.size()) + " line(s) for " + taken.front().key +
                   " at once — the oldest waited " + std::to_string(floor_since(now, taken.front().ready_at)) + " ms");
  return merge_relays(taken);
}

void VoiceFloor::sweep_gone_relays(std::uint64_t now) {
  GeminiSession& session = m_parts.session;
  const std::vector<std::string> keys = voice_keys(session);
  std::vector<PendingRelay> gone;
  {
    std::lock_guard relays(session.pending_relays.lock);
    // The list is moved out, split and put back under one lock, so a relay added by another thread
    // cannot be lost in between. The voice keys were copied earlier, which keeps the voices' lock
    // from being taken inside this one.
    SplitRelays split = split_gone_relays(std::move(session.pending_relays.value), keys, m_parts.data);
    session.pending_relays.value = std::move(split.kept);
    gone = std::move(split.gone);
  }
  for (const PendingRelay& relay : gone) m_parts.drops.report_speech_dropped(relay, now, "chat_gone");
  std::lock_guard relays(session.pending_relays.lock);
  // News for a chat that exists but has no voice waits; its chat is looked for again in 3 s.
  const bool without_voice = std::any_of(
      session.pending_relays.value.begin(), session.pending_relays.value.end(),
      [&](const PendingRelay& relay) { return relay.key != kRouterKey && !listed(keys, relay.key); });
  if (without_voice) m_state.sweep_hold_ms = now;
}

// Follows who talks from tick to tick and reports each change. If Lumo falls silent at the tick at
// 5000 and the user starts at 5600, the gap is 600; if the user cuts in while Lumo talks, it is 0.
// The same speaker resuming after a silence is reported too, with equal `from` and `to`. When both
// talk, the user counts as the speaker.
void VoiceFloor::measure_gap(std::uint64_t now, bool busy, bool user, const platform::Settings& settings) {
  FloorTalk& talk = m_state.talk;
  const std::string who = user ? "you" : "lumo";
  if (busy) {
    std::optional<std::uint64_t> gap;
    switch (talk.state) {
      case FloorTalk::State::NoneYet: break;
      case FloorTalk::State::Silent: gap = floor_since(now, talk.since_ms); break;
      case FloorTalk::State::Talking:
        if (talk.holder != who) gap = 0;
        break;
    }
    if (gap) {
      nlohmann::ordered_json props = nlohmann::ordered_json::object();
      props["from"] = talk.holder;
      props["to"] = who;
      props["gap_ms"] = *gap;
      // Reading the flag also clears it, so one switch is reported with one gap only.
      props["switched"] = m_handles.mic_switched->exchange(false);
      props["optimizer"] = settings.speech_optimizer;
      props["mode"] = turn::CrossChatVoice::from_settings(settings).mode_name();
      m_parts.analytics.track_event("voice_gap", props);
    }
    if (talk.state == FloorTalk::State::NoneYet || gap) talk = {FloorTalk::State::Talking, who, 0};
  } else if (talk.state == FloorTalk::State::Talking) {
    // The holder is kept through the silence, because the next gap names it as `from`.
    talk.state = FloorTalk::State::Silent;
    talk.since_ms = now;
  }
  if (user) m_state.last_user_ms = now;
}

void VoiceFloor::hand_over(PendingRelay relay, std::uint64_t now) {
  GeminiSession& session = m_parts.session;
  m_handles.last_speech_ms->store(now);
  {
    // The voices stay locked until the message is posted, since `entry` and `context` refer into
    // the list.
    std::lock_guard voices(session.voices.lock);
    auto entry = std::find_if(session.voices.value.begin(), session.voices.value.end(),
                              [&](const VoiceEntry& e) { return e.context.key == relay.key; });
    if (entry == session.voices.value.end()) {
      m_parts.log.line("[gemini] no voice for " + relay.key +
                       " any more — not spoken: " + base::truncate_ellipsis(relay.text, 60));
    } else {
      const VoiceContext& context = entry->context;
      VoiceCells& cells = *context.cells;
      // The cells are set before the post, so code that acts on the message finds this relay's
      // chat, text and start time and not those of the one before.
      cells.relaying.store(true);
      {
        std::lock_guard chat(cells.relay_chat.lock);
        cells.relay_chat.value = relay.about;
      }
      cells.reply_timing.start_over(now);
      std::string message;
      // Only a chat voice keeps the relay's text, without the spoken-reply prefix; the cross-chat
      // voice is sent the bare text.
      if (context.sid) {
        {
          std::lock_guard text(cells.relay_text.lock);
          cells.relay_text.value = RelayText{relay.text, false};
        }
        message = std::string(kSayAloud) + relay.text;
      } else {
        message = relay.text;
      }
      post_voice_message(context.link(), VoiceOutbound::text(std::move(message)));
    }
  }
  // Set even when no voice was found, so the pause before the next relay applies then as well.
  m_state.last_relay_ms = now;
  m_state.last_busy_ms = now;
}

void voice_floor_loop(VoiceFloor& floor) {
  // The flag is read before the sleep, so a stop raised during the sleep is followed by one last
  // tick.
  while (!floor.stopped()) {
    floor.clock().sleep_for(kFloorTick);
    floor.tick();
  }
}

std::thread start_voice_floor(FloorNeighbours neighbours, VoiceHandles handles) {
  base::Logger& log = neighbours.log;
  // The thread's function shares ownership of the floor, which therefore lives until the loop has
  // ended, whatever the caller does.
  auto floor = std::make_shared<VoiceFloor>(std::move(neighbours), std::move(handles));
  return base::spawn_named(
      "voice-floor", [floor] { voice_floor_loop(*floor); }, log);
}

VoiceFloorThread::~VoiceFloorThread() {
  // The thread has to be joined here, because destroying a joinable std::thread ends the program.
  std::lock_guard guard(m_lock);
  join_previous();
}

void VoiceFloorThread::start(const VoiceHandles& handles) {
  std::lock_guard guard(m_lock);
  // The old thread is joined before m_stop is replaced; the other way round, the new session's
  // flag would be raised while the old thread ran on.
  join_previous();
  m_stop = handles.voice_session_stop;
  m_thread = start_voice_floor(m_neighbours, handles);
}

void VoiceFloorThread::stop() {
  std::lock_guard guard(m_lock);
  join_previous();
}

void VoiceFloorThread::join_previous() {
  // The caller holds m_lock. Before the first start there is no thread, and returning here keeps
  // the still empty m_stop from being used.
  if (!m_thread.joinable()) return;
  // Its session is over (a new one starts, or the program ends): its flag is set already, or is
  // set here so the thread ends within one tick.
  m_stop->store(true);
  m_thread.join();
}

}  // namespace lumo::voice::live
