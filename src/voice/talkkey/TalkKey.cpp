/*
 * Connects the talk key's public calls to the state behind them: arming and the key watch live in
 * State, presses in its gestures, raw key facts in its hooks. Settings changes go through apply,
 * which arms, swaps or disarms. Push-to-talk from the front end bypasses the gestures and sets the
 * shared talk-key flag and release time itself.
 */
#include "voice/talkkey/TalkKey.h"

#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "voice/audio/TalkSlot.h"
#include "voice/VoiceDevices.h"
#include "voice/talkkey/TalkKeyState.h"

namespace lumo::voice {

TalkKey::State::State(TalkKeyParts parts_, platform::KeyInputOptions options_, InstallKeyWatch install_)
    : parts(std::move(parts_)),
      options(options_),
      install(std::move(install_)),
      hooks({.input = parts.input,
             .clock = parts.clock,
             .log = parts.log,
             .running = running,
             .live_pipelines = parts.devices.mic_status().pipeline.live_pipelines}),
      gestures({.slot = parts.slot,
                .devices = parts.devices,
                .held = parts.devices.mic_status().talk_key_active,
                .wake = parts.wake,
                .release_ms = parts.release_ms,
                .input = parts.input,
                .hooks = hooks,
                .wait_ms = wait_ms,
                .clock = parts.clock,
                .log = parts.log}),
      health_naps(parts.clock) {
  self_elevated = parts.input.process_is_elevated();
}

// Disarming waits only a limited time for the hook thread, so it may still be joinable afterwards;
// the joins here have no limit. The naps are stopped and the sender cleared first, because the
// health and gesture threads are joined too. The apply lock is released before joining.
TalkKey::State::~State() {
  {
    std::lock_guard apply(apply_mutex);
    if (running.load() != 0) disarm();
  }
  health_naps.stop();
  hooks.clear_sender();
  for (std::thread* thread : {&gesture_thread, &health_thread, &hook_thread})
    if (thread->joinable()) thread->join();
}

TalkKey::TalkKey(TalkKeyParts parts, platform::KeyInputOptions options, InstallKeyWatch install)
    : m_state(std::make_unique<State>(std::move(parts), options, std::move(install))) {}

TalkKey::~TalkKey() = default;

void TalkKey::apply() { m_state->apply_talk_key(); }

TalkKeyStatus TalkKey::status() const { return talkkey::talk_key_status(m_state->parts.data); }

std::variant<TalkKeyStatus, std::string> TalkKey::record(const std::vector<std::uint32_t>& keys) {
  std::variant<TalkKeyStatus, std::string> saved = talkkey::save_talk_key(m_state->parts.data, keys);
  // A refused key leaves the running talk key untouched; the refusal text is passed on as it came.
  if (std::holds_alternative<TalkKeyStatus>(saved)) apply();
  return saved;
}

void TalkKey::set_recording(bool on) {
  // The press is ended before the flag goes up, because handle ignores events while recording, the
  // release included.
  if (on) m_state->gestures.talk_key_recording();
  m_state->gestures.recording().exchange(on);
}

void TalkKey::end_recording() {
  // The exchange makes a second call, or one after a normal stop, do nothing and log nothing.
  if (!m_state->gestures.recording().exchange(false)) return;
  m_state->parts.log.line("[talk-key] the page recording a new key went away: the talk key works again");
}

void TalkKey::window_key(std::string_view label, std::uint32_t vk, bool down, double at) {
  m_state->hooks.talk_key_window(label, vk, down, at);
}

void TalkKey::window_blur() { m_state->hooks.talk_key_window_blur(); }

void TalkKey::push_to_talk(bool down) {
  m_state->push_held.store(down);
  // The release time goes first: whoever sees the flag drop finds the time already there.
  if (!down) m_state->parts.release_ms.exchange(m_state->parts.clock.now_unix_ms());
  m_state->parts.devices.mic_status().talk_key_active.exchange(down);
}

void TalkKey::end_push_to_talk() {
  // Without a press held by the page this returns early, so a microphone the user switched on
  // another way isn't muted when a page closes.
  if (!m_state->push_held.exchange(false)) return;
  push_to_talk(false);
  m_state->parts.devices.set_mic_muted(true);
}

// `running` is 0 when off, 1 while the watch is being installed and 2 once it is in place; 1
// doesn't count as armed.
bool TalkKey::armed() const { return m_state->running.load() == 2; }

bool TalkKey::held_elsewhere() const { return m_state->held_elsewhere(); }

}  // namespace lumo::voice
