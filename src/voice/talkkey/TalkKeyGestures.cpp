/*
 * Turns press, release and other-key events into microphone actions. A press while muted starts a
 * pre-roll; held alone for the wait it goes live, and its release ends the turn, while short taps
 * mute or, doubled, unmute. Events arrive one by one through run, but two watchdog threads per
 * press and talk_key_recording also act on the same press, so its state is guarded by m_mutex.
 * Each press has a number, and ending it early moves the number on, which tells its watchdogs to
 * give up.
 */
#include "voice/talkkey/TalkKeyGestures.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/ProcessElevation.h"
#include "voice/audio/TalkSlot.h"
#include "voice/VoiceDevices.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo::voice::talkkey {

namespace {

using namespace std::chrono_literals;

// The upper bound for a tap; a shorter wait lowers it, so a wait of 200 ms makes 200 ms the limit.
constexpr auto kTapLimit = 300ms;
// Measured from the first tap's release to the second one's release, not from press to press.
constexpr auto kDoubleTapWithin = 300ms;
constexpr auto kLongHold = 1s;
constexpr auto kReleasePoll = 100ms;

std::string_view press_end_name(PressEnd end) {
  switch (end) {
    case PressEnd::Nothing: return "Nothing";
    case PressEnd::DropPreroll: return "DropPreroll";
    case PressEnd::Abort: return "Abort";
  }
  return "Nothing";
}

// True when at least one key of the combination is in the list; a choice without key codes gives
// false.
bool masks_menu(const TalkKeyChoice& key) {
  return std::any_of(key.codes.begin(), key.codes.end(),
                     [](std::uint32_t c) { return c == 18 || c == 164 || c == 165 || c == 91 || c == 92; });
}

enum class PrerollAction { None, Drop, Turn };
enum class MicAction { Keep, Unmute, Mute };

}  // namespace

TalkKeyGestures::TalkKeyGestures(GestureLinks links) : m_links(std::move(links)), m_naps(m_links.clock) {}

// The naps are stopped first so that sleeping watchdogs return at once. The list is swapped out so
// that the joins happen without holding its mutex.
TalkKeyGestures::~TalkKeyGestures() {
  m_naps.stop();
  std::vector<Watchdog> watchdogs;
  {
    std::lock_guard guard(m_watchdogs_mutex);
    watchdogs.swap(m_watchdogs);
  }
  for (Watchdog& watchdog : watchdogs)
    if (watchdog.thread.joinable()) watchdog.thread.join();
}

void TalkKeyGestures::run(const std::shared_ptr<TalkEventChannel>& events) {
  while (std::optional<TalkEvent> event = events->recv()) handle(*event);
}

void TalkKeyGestures::handle(TalkEvent event) {
  // Releases are ignored as well; the press they would belong to was ended when recording began.
  if (m_recording.load()) {
    if (event == TalkEvent::Press)
      m_links.log.line("[talk-key] pressed while Settings → Voice records a new key: nothing done");
    return;
  }
  switch (event) {
    case TalkEvent::Press: on_press(); break;
    case TalkEvent::Release: on_release(); break;
    case TalkEvent::Other: on_other(); break;
  }
}

void TalkKeyGestures::set_muted(bool muted) { m_links.devices.set_mic_muted(muted); }

// Needs m_mutex held. It only resets the state and returns what the press still had open; the
// caller must pass that to close_press or act on it, since the flags that told it are gone
// afterwards. The number moves on, say from 4 to 5, so press 4's watchdogs no longer match. The
// remembered tap is dropped too, so a double tap can't span an ended press.
PressEnd TalkKeyGestures::end_press_locked(std::optional<std::uint64_t> next_gen) {
  State& s = m_state;
  const PressEnd end = s.live ? PressEnd::Abort : s.pending ? PressEnd::DropPreroll : PressEnd::Nothing;
  s.press_at.reset();
  s.last_tap_at.reset();
  s.press_gen = next_gen ? *next_gen : s.press_gen + 1;
  s.started = s.other = s.pending = s.live = s.waited = false;
  return end;
}

// A pending pre-roll was never live, so it is dropped without touching the mute state; a live
// press is muted. With Nothing the held flag stays as it is.
void TalkKeyGestures::close_press(PressEnd end) {
  if (end == PressEnd::DropPreroll) m_links.slot.drop_pending_talk_tap();
  if (end == PressEnd::Abort) {
    set_muted(true);
    m_links.slot.clear_talk_event();
  }
  if (end != PressEnd::Nothing) m_links.held.store(false);
}

void TalkKeyGestures::on_press() {
  const std::uint64_t wait = m_links.wait_ms.load();
  std::uint64_t gen = 0;
  {
    std::lock_guard guard(m_mutex);
    State& s = m_state;
    // A press still open here means its release never arrived. It is ended first, or its pre-roll
    // or open microphone would carry over into the new press.
    if (s.press_at) {
      const PressEnd end = end_press_locked(std::nullopt);
      close_press(end);
      m_links.log.line(
          fmt::format("[talk-key] the last press's release was missed — it ended ({})", press_end_name(end)));
    }
    const bool muted = m_links.devices.mute().muted();
    s.press_gen += 1;
    s.press_at = m_links.clock.mono_now();
    // Only a press made while muted records a pre-roll. With the mic on, the press matters just
    // for the tap rule, and last_tap_at is left alone because the release needs it.
    s.started = muted;
    s.pending = muted;
    s.other = s.live = s.waited = false;
    if (muted) {
      m_links.slot.talk_key_pressed(wait);
      m_links.held.store(true);
    }
    gen = s.press_gen;
  }
  // A tap of Alt or the Windows key would open a menu; a key nobody uses in between stops that.
  if (masks_menu(m_links.hooks.key())) m_links.input.mask_menu_key();
  // Started after the lock is released and given this press's number, so a watchdog that wakes
  // late can tell that its press is over.
  start_watchdog("talk-key-wait", [this, wait, gen] { wait_watchdog(wait, gen); });
  start_watchdog("talk-key-up", [this, gen] { release_watchdog(gen); });
}

void TalkKeyGestures::on_release() {
  const std::uint64_t wait_ms = m_links.wait_ms.load();
  const auto wait = std::chrono::milliseconds(wait_ms);
  const auto tap_limit = std::min<std::chrono::nanoseconds>(wait, kTapLimit);
  const bool muted = m_links.devices.mute().muted();
  const base::MonoTime now = m_links.clock.mono_now();

  std::lock_guard guard(m_mutex);
  State& s = m_state;
  if (!s.press_at) {
    m_links.log.line("[talk-key] released after its press had already ended (its release came late): nothing done");
    return;
  }
  const auto held = now - *s.press_at;
  const auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
  // A copy is decided on, because the state is reset for the next press straight away, last_tap_at
  // included.
  const State was = s;
  s.press_at.reset();
  s.last_tap_at.reset();
  s.started = s.other = s.pending = s.live = s.waited = false;

  bool first_tap = false;
  // With the default wait of 500 ms: while muted, a release after 120 ms is remembered as a first
  // tap, and a second one released 250 ms later unmutes. At 320 ms later it counts as a new first
  // tap. With the mic on, the same 120 ms release mutes.
  const auto tap_rule = [&]() -> MicAction {
    if (held >= kLongHold) return MicAction::Keep;
    const bool short_release = held < tap_limit;
    if (muted && short_release) {
      if (was.last_tap_at && now - *was.last_tap_at < kDoubleTapWithin) return MicAction::Unmute;
      s.last_tap_at = now;
      first_tap = true;
      return MicAction::Keep;
    }
    if (!muted) return short_release ? MicAction::Mute : MicAction::Keep;
    return MicAction::Keep;
  };

  PrerollAction preroll = PrerollAction::None;
  MicAction mic = MicAction::Keep;
  if (was.live) {
    mic = MicAction::Mute;
  } else if (was.started && was.pending) {
    if (was.other) {
      preroll = PrerollAction::Drop;
    } else if (held >= wait || was.waited) {
      // Reached when the release gets the lock before the wait watchdog does: with a 500 ms wait,
      // a press released at 503 ms that isn't live yet is still sent as one turn.
      preroll = held >= wait ? PrerollAction::Turn : PrerollAction::Drop;
    } else {
      preroll = PrerollAction::Drop;
      mic = tap_rule();
    }
  } else if (!was.other && !was.waited) {
    mic = tap_rule();
  }

  std::string_view outcome;
  if (was.live) outcome = "the turn ends, mic off";
  else if (preroll == PrerollAction::Turn)
    outcome = "released at the end of the wait: the pre-roll goes as one turn, the mic stays off";
  else if (mic == MicAction::Keep) {
    if (first_tap) outcome = "a tap while muted: nothing sent; tap again within 300 ms to keep the mic on";
    else if (was.other) outcome = "a shortcut (another key or click while it was down): nothing sent";
    else if (preroll == PrerollAction::Drop) outcome = "released before the wait was over: nothing sent";
    else outcome = "held while the mic was on: nothing to do";
  } else if (mic == MicAction::Unmute) outcome = "a double tap: the mic stays on";
  else outcome = "a tap while the mic was on: muted";

  const std::uint64_t others = m_links.hooks.others_since_press();
  std::string suffix;
  if (others == 1) suffix = "; 1 other key or click during the hold";
  else if (others > 1) suffix = fmt::format("; {} other keys or clicks during the hold", others);
  m_links.log.line(fmt::format("[talk-key] released after {} ms — {}{}", held_ms, outcome, suffix));

  if (preroll == PrerollAction::Drop) m_links.slot.drop_pending_talk_tap();
  if (preroll == PrerollAction::Turn) {
    m_links.slot.release_talk_press();
    // The time is stored before the held flag drops, the same order push_to_talk keeps.
    m_links.release_ms.store(m_links.clock.now_unix_ms());
  }
  if (preroll != PrerollAction::None) m_links.held.store(false);
  if (was.live) {
    m_links.slot.end_talk_turn();
    m_links.release_ms.store(m_links.clock.now_unix_ms());
    m_links.held.store(false);
  }
  // After a double tap the unmute comes here, once the second tap's own pre-roll has been dropped.
  if (mic != MicAction::Keep) {
    set_muted(mic == MicAction::Mute);
    if (mic == MicAction::Mute) m_links.wake.wake_mic();
  }
}

void TalkKeyGestures::on_other() {
  std::lock_guard guard(m_mutex);
  State& s = m_state;
  if (!s.press_at) return;
  // The press stays open so that its release is still matched and logged. The mark keeps the wait
  // watchdog from going live and, with the mic on, keeps a quick release from counting as a tap
  // that mutes.
  s.other = true;
  if (s.live) {
    s.live = false;
    set_muted(true);
    m_links.slot.clear_talk_event();
    m_links.held.store(false);
    m_links.log.line("[talk-key] a shortcut while talking (another key or click): ended early — mic off");
  } else if (s.pending) {
    s.pending = false;
    m_links.slot.drop_pending_talk_tap();
    m_links.held.store(false);
  }
}

// Decides at the end of the wait whether the press becomes a live turn.
void TalkKeyGestures::wait_watchdog(std::uint64_t wait_ms, std::uint64_t gen) {
  // The nap gives false when the gestures are being destroyed.
  if (!m_naps.nap(std::chrono::milliseconds(wait_ms))) return;
  std::unique_lock guard(m_mutex);
  State& s = m_state;
  // The press was released, was ended early or has been followed by a newer one.
  if (s.press_gen != gen || !s.press_at) return;
  // Noted for presses made with the mic on too, so that their release isn't taken for a tap.
  s.waited = true;
  if (!s.started || s.other) return;
  // The key is asked about again because a missed release would otherwise open the microphone with
  // nobody holding the key.
  if (talk_key_still_down(m_links.hooks.key(), gen) && m_links.input.input_desktop_is_default()) {
    s.pending = false;
    s.live = true;
    m_links.log.line(fmt::format("[talk-key] held alone {} ms — mic on, pre-roll sent first, then live", wait_ms));
    m_links.slot.talk_press_live();
    m_links.held.store(true);
    set_muted(false);
    m_links.slot.clear_press_pending();
    return;
  }
  close_press(end_press_locked(std::nullopt));
  m_links.hooks.clear_window_press();
  guard.unlock();
  m_links.hooks.clear_key_state();
  m_links.log.line(
      "[talk-key] not down any more at the end of the wait (a release not seen, or another desktop) — the pre-roll is "
      "dropped");
}

// Ends a press whose release event never comes, which would otherwise leave a live microphone on.
void TalkKeyGestures::release_watchdog(std::uint64_t gen) {
  bool down_before = true;  // the first poll counts as if the key had been down before it
  while (m_naps.nap(kReleasePoll)) {
    {
      std::lock_guard guard(m_mutex);
      if (m_state.press_gen != gen || !m_state.press_at) return;
    }
    bool end_now = !m_links.input.input_desktop_is_default();
    if (!end_now) {
      const bool down = talk_key_still_down(m_links.hooks.key(), gen);
      // Two polls in a row must find the key up, which leaves the ordinary release event time to
      // arrive. A key let go at 310 ms is seen up at 400 ms and the press ended at 500 ms. Leaving
      // the default desktop ends it at the first poll.
      end_now = !down && !down_before;
      down_before = down;
    }
    if (!end_now) continue;
    PressEnd end = PressEnd::Nothing;
    {
      std::lock_guard guard(m_mutex);
      // Checked again because the release may have been handled since the check at the top of the
      // loop.
      if (m_state.press_gen == gen && m_state.press_at) {
        end = end_press_locked(gen + 1);
        close_press(end);
      }
      m_links.hooks.clear_window_press();
    }
    m_links.hooks.clear_key_state();
    if (end != PressEnd::Nothing)
      m_links.log.line(platform::windows_can_outrank_lumo()
                           ? "[talk-key] no release seen (lock screen, secure desktop or an administrator window) — "
                             "the mic goes off"
                           : "[talk-key] no release seen (lock screen, or another program took the keyboard) — the "
                             "mic goes off");
    return;
  }
}

void TalkKeyGestures::start_watchdog(const char* name, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(m_watchdogs_mutex);
  // Watchdogs of earlier presses that have ended are joined here, so the list stays short.
  std::erase_if(m_watchdogs, [](Watchdog& watchdog) {
    // The flag is set as the thread's last step, so this join hardly waits; watchdogs still
    // running stay in the list.
    if (!watchdog.done->load()) return false;
    watchdog.thread.join();
    return true;
  });
  try {
    m_watchdogs.push_back({base::spawn_named(
                               name,
                               [body = std::move(body), done] {
                                 body();
                                 done->store(true);
                               },
                               m_links.log),
                           done});
  } catch (const std::system_error&) {
    // The press goes on without this watchdog: the next press or the other watchdog ends it.
  }
}

// Ends whatever press is in progress, without treating it as a release: nothing is sent and no tap
// is remembered. Used when the key is swapped, disarmed or recorded anew and when the watch ends
// by itself, so it can run on a thread other than the gesture thread.
void TalkKeyGestures::talk_key_recording() {
  {
    std::lock_guard guard(m_mutex);
    const bool was_live = m_state.live;
    const PressEnd end = end_press_locked(std::nullopt);
    std::string_view text;
    if (end == PressEnd::DropPreroll) {
      m_links.slot.drop_pending_talk_tap();
      text = "the pre-roll is dropped, nothing sent";
    } else if (end == PressEnd::Abort) {
      set_muted(true);
      m_links.slot.clear_talk_event();
      text = "ended early — mic off";
    }
    if (end != PressEnd::Nothing) {
      m_links.held.store(false);
      m_links.log.line(
          fmt::format("[talk-key] the talk key changed, went off or is being recorded mid-press: {}", text));
    }
    // Also runs when no press was open, so a tap the slot still has pending is dropped then too.
    if (!was_live) m_links.slot.drop_pending_talk_tap();
  }
  m_links.hooks.clear_key_state();
  m_links.hooks.talk_key_window_blur();
}

bool TalkKeyGestures::talk_key_still_down(const TalkKeyChoice& key, std::uint64_t press_gen) {
  if (!key.is_mouse()) {
    // std::all_of is true for an empty list, which would report a choice without codes as held for
    // ever.
    if (key.codes.empty()) return false;
    return std::all_of(key.codes.begin(), key.codes.end(), [&](std::uint32_t code) {
      // Either of these two codes counts for the other, so a key stored as 91 is down while 92 is.
      if (code == 91 || code == 92) return m_links.input.key_down(91) || m_links.input.key_down(92);
      return m_links.input.key_down(code);
    });
  }
  // Button 1 is bit 1 (value 2) and button 2 bit 2 (value 4) here, unlike the raw bits below; the
  // mask keeps the shift within 0 to 7.
  const bool hook_view = (m_links.hooks.mouse_down_bits() & (1u << (key.mouse & 7))) != 0;
  const std::optional<std::uint8_t> raw = m_links.input.raw_side_buttons();
  if (!raw) return hook_view;
  const std::uint8_t raw_bit = key.mouse == 1 ? 8 : 16;
  if ((*raw & raw_bit) != 0) {
    m_raw_down_press.store(press_gen);
    return hook_view;
  }
  if (!hook_view) return false;
  // The hook says down and the raw state says up. The raw state is believed only if it showed the
  // button down earlier in this same press: for press 7, down at one poll stores 7, and up at the
  // next means released. If it never showed this press, the hook's view stands.
  return m_raw_down_press.load() != press_gen;
}

}  // namespace lumo::voice::talkkey
