// Arming and disarming the talk key: the watch thread, the gesture thread and the health thread
// start when the talk key is switched on and stop when it is switched off; a new key or wait is
// swapped in while it runs.
#include "voice/talkkey/TalkKeyState.h"

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/ProcessElevation.h"
#include "platform/Settings.h"
#include "voice/talkkey/TalkKeyHealth.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace lumo::voice {

namespace {

using namespace std::chrono_literals;

// How long arm waits for the hook thread to report whether the watch was installed.
constexpr auto kStartAnswerWait = 5s;
// How long disarm waits for the hook thread to finish before it goes on without joining it.
constexpr auto kStopWait = 1s;

void join_if_joinable(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

// The value changes under running_mutex so that disarm can't check it, miss the notification and
// then sleep until its deadline.
void TalkKey::State::set_running(std::uint8_t value) {
  {
    std::lock_guard guard(running_mutex);
    running.store(value);
  }
  running_cv.notify_all();
}

// Runs under apply_mutex from start to end, so two settings changes can't arm or disarm across
// each other.
void TalkKey::State::apply_talk_key() {
  std::lock_guard apply(apply_mutex);
  const platform::Settings settings = platform::read_settings(parts.data);
  const bool on = settings.fn_key;
  const talkkey::TalkKeySetting setting = talkkey::read_talk_key(settings);
  // Stored even when the key is the same: on_press reads it afresh, so a new wait counts from the
  // next press without arming again.
  wait_ms.store(setting.wait_ms);

  const bool changed = hooks.key() != setting.choice;
  if (changed) {
    // A press made with the old key is ended before the key is replaced, since its release would
    // no longer be recognised as the talk key's.
    gestures.talk_key_recording();
    hooks.replace_key(setting.choice);
  }
  const std::uint8_t state = running.load();
  // A running talk key takes the new key in place; its threads go on. With the key unchanged
  // nothing is logged.
  if (on && state != 0) {
    if (changed) {
      parts.log.line(fmt::format("[lumo] talk key now: {} ({} ms)", talkkey::talk_key_label(setting.choice),
                                 setting.wait_ms));
      note_held_elsewhere(setting.choice);
    }
  } else if (on) {
    arm(setting.choice, setting.wait_ms);
  } else if (state != 0) {
    disarm();
  }
}

// Called with apply_mutex held. The order is: claim the running state, give the hooks their
// channel, start the hook thread and wait for its answer, and only after success start the health
// and gesture threads.
void TalkKey::State::arm(const talkkey::TalkKeyChoice& key, std::uint64_t wait) {
  hooks.counters().reset();
  auto events = std::make_shared<talkkey::TalkEventChannel>(talkkey::kTalkEventCapacity);
  std::uint8_t stopped = 0;
  // Only the step from 0 to 1 may arm; at 1 or 2 a watch is already starting or running.
  if (!running.compare_exchange_strong(stopped, 1)) return;
  hooks.set_sender(events);

  // Whatever ran for an earlier arming has ended by now (running was 0).
  join_if_joinable(hook_thread);
  // Shared with the hook thread, so the channel still exists for its answer if the wait here has
  // run out. One slot is enough: the thread sends a single answer.
  auto start = std::make_shared<base::Channel<std::string>>(1);
  std::optional<std::string> failure;
  try {
    hook_thread = base::spawn_named("lumo-talk-key", [this, start] { talk_key_hook_thread(start); }, parts.log);
    // No answer means the wait ran out, an empty one that the watch is installed, and anything
    // else is the reason it was refused.
    std::optional<std::string> answer = start->recv_until(parts.clock, parts.clock.mono_now() + kStartAnswerWait);
    if (!answer) failure = "the keyboard hook didn't start";
    else if (!answer->empty()) failure = std::move(*answer);
  } catch (const std::system_error& error) {
    // No hook thread exists to undo the claim, so it is undone here; a refused installation is
    // undone by the hook thread itself.
    hooks.clear_sender();
    set_running(0);
    failure = error.what();
  }
  if (failure) {
    parts.log.line(fmt::format("[lumo] talk key: {}", *failure));
    return;
  }

  parts.log.line(fmt::format("[lumo] talk key armed: {} (hold {} ms = talk, double-tap = keep on, tap = mute)",
                             talkkey::talk_key_label(key), wait));
  std::string rights;
  // Where no window can outrank Lumo's hook, there's nothing to say of administrator windows.
  if (platform::windows_can_outrank_lumo()) {
    const std::string_view self = self_elevated ? "is elevated"
                                                : "isn't elevated (keys typed into an administrator window don't "
                                                  "reach its hook)";
    // The window in front is asked about only when Lumo isn't elevated.
    const std::string_view front = !self_elevated && parts.input.front_window_elevated()
                                       ? "the window in front runs as administrator (the talk key can't work there)"
                                       : "the window in front isn't an administrator window";
    rights = fmt::format("; Lumo {}; {}", self, front);
  }
  parts.log.line(fmt::format("[talk-key] armed: the hook thread started and the X server accepted the keyboard and "
                             "mouse watch (XInput2 raw events){}",
                             rights));
  note_held_elsewhere(key);

  // The new number and the poke come before the joins, which block until the threads of an earlier
  // arming have returned. Those can still be joinable when the watch ended by itself, and
  // assigning to a joinable std::thread would end the program.
  const std::uint64_t gen = log_gen.fetch_add(1) + 1;
  health_naps.poke();
  join_if_joinable(health_thread);
  join_if_joinable(gesture_thread);
  try {
    health_thread = base::spawn_named(
        "lumo-talk-key-log",
        [this, gen] {
          talkkey::talk_key_health_thread({.input = parts.input,
                                           .counters = hooks.counters(),
                                           .running = running,
                                           .log_gen = log_gen,
                                           .naps = health_naps,
                                           .self_elevated = self_elevated,
                                           .clock = parts.clock,
                                           .log = parts.log},
                                          gen);
        },
        parts.log);
  } catch (const std::system_error&) {
    // Left out: the health lines are for the log only.
  }
  try {
    // The thread holds its own reference to the channel, so the events outlive this function.
    gesture_thread = base::spawn_named("lumo-talk-key-gestures", [this, events] { gestures.run(events); }, parts.log);
  } catch (const std::system_error&) {
    // Left out: the watch's events then fill the channel and are counted as dropped.
  }
}

// Runs when the key is armed or swapped. For keyboard keys it also stores the answer that
// held_elsewhere gives until the next run; a side button is looked up in the watch each time.
void TalkKey::State::note_held_elsewhere(const talkkey::TalkKeyChoice& key) {
  std::string held;
  if (key.is_mouse()) {
    if (side_button_held_elsewhere(key)) held = talkkey::talk_key_label(key);
  } else {
    for (std::uint32_t code : key.codes) {
      if (!parts.input.key_grabbed_elsewhere(code)) continue;
      if (!held.empty()) held += " and ";
      held += talkkey::talk_key_label({.codes = {code}});
    }
  }
  // Stored before the early return, so that a key nobody holds clears the mark left by the key
  // before it.
  keys_held_elsewhere.store(!key.is_mouse() && !held.empty());
  if (held.empty()) return;
  // Reported, never fought over: the other program keeps its grab, and raw input still reaches us.
  if (key.is_mouse())
    parts.log.line(fmt::format("[talk-key] another program holds {}: Lumo still hears it, but its presses reach that "
                               "program too (they can't be kept from it)",
                               held));
  else
    parts.log.line(
        fmt::format("[talk-key] another program holds {}: Lumo still hears the talk key, and that program acts on it too",
                    held));
}

bool TalkKey::State::held_elsewhere() const {
  if (running.load() != 2) return false;
  const talkkey::TalkKeyChoice key = hooks.key();
  return key.is_mouse() ? side_button_held_elsewhere(key) : keys_held_elsewhere.load();
}

// Bit `mouse - 1` belongs to the button: button 1 reads bit 0, button 2 bit 1. The lock keeps the
// hook thread from destroying the watch during the call; with no watch the answer is false.
bool TalkKey::State::side_button_held_elsewhere(const talkkey::TalkKeyChoice& key) const {
  if (!key.is_mouse()) return false;
  std::lock_guard guard(watch_mutex);
  return watch && (watch->side_buttons_held_elsewhere() >> (key.mouse - 1)) & 1;
}

// Owns the watch for its whole life: installs it, runs it until it stops, destroys it. `watch` is
// only a borrowed pointer for other threads, valid under watch_mutex.
void TalkKey::State::talk_key_hook_thread(const std::shared_ptr<base::Channel<std::string>>& start) {
  Result<std::unique_ptr<platform::KeyWatch>> installed = install(hooks, options);
  if (!installed) {
    // The claim is undone before the answer is sent, so arm finds everything off again when it
    // reads the reason.
    hooks.clear_sender();
    set_running(0);
    // The arming waits on this channel; closed, nobody waits any more.
    (void)start->try_send(fmt::format("the X server refused the keyboard / mouse watch ({})", installed.error().message()));
    return;
  }
  std::unique_ptr<platform::KeyWatch> key_watch = std::move(*installed);
  {
    std::lock_guard guard(watch_mutex);
    watch = key_watch.get();
  }
  // Set before the answer, and after `watch` is published, so whoever sees 2 can already reach the
  // watch to stop it.
  set_running(2);
  (void)start->try_send(std::string());  // an empty answer: installed
  key_watch->run();
  // disarm raises this flag before it stops the watch, which is how a wanted end is told from a
  // lost display.
  const bool by_itself = !disarming.load();
  if (by_itself) {
    // The display went away under the watch: the talk key is off, and a press in progress ends.
    parts.log.line("[lumo] talk key: the key watch ended by itself (the display went away): the talk key is off "
                   "until it is armed again");
    hooks.clear_sender();
    gestures.talk_key_recording();
  }
  parts.log.line("[lumo] talk key: hooks removed");
  {
    std::lock_guard guard(watch_mutex);
    // The pointer is withdrawn under the lock before the watch is destroyed, so that disarm can't
    // call stop on a dead object.
    watch = nullptr;
  }
  key_watch.reset();
  hooks.clear_key_state();
  // Comes last: 0 tells a waiting disarm, or the next arming, that the watch is gone and the key
  // state cleared.
  set_running(0);
}

// Called with apply_mutex held, from apply_talk_key or the destructor. It stops the watch, waits
// up to kStopWait for `running` to reach 0, then ends a press in progress, so switching off
// mid-press can't leave the microphone on.
void TalkKey::State::disarm() {
  disarming.store(true);
  {
    std::lock_guard guard(watch_mutex);
    if (watch) watch->stop();
  }
  {
    std::unique_lock guard(running_mutex);
    const base::MonoTime deadline = parts.clock.mono_now() + kStopWait;
    while (running.load() != 0 && parts.clock.mono_now() < deadline)
      parts.clock.wait_until(running_cv, guard, deadline);
  }
  // Has to come before the gesture thread is joined: that thread loops until its channel gives no
  // more events.
  hooks.clear_sender();
  gestures.talk_key_recording();
  parts.log.line("[lumo] talk key disarmed");
  health_naps.poke();
  join_if_joinable(gesture_thread);
  // Joined only if it has reported its end, otherwise this could block for good. A thread left
  // over here is joined by the next arming or the destructor.
  if (running.load() == 0) join_if_joinable(hook_thread);
  disarming.store(false);
}

}  // namespace lumo::voice
