/*
 * Turns keyboard, mouse and own-window input into Press, Release and Other events and sends them
 * into the channel that the gesture thread reads. Hook input runs through a state machine under
 * the key lock, and the event goes out after that lock is released. Lumo's own window is a second
 * source with its own mask and lock, used for presses the hook didn't see; while such a press
 * lasts, an atomic flag makes the hook side leave the talk key's elements to the window.
 * Timestamps of the last sent events and key downs let the window side avoid reporting the same
 * input twice.
 */
#include "voice/talkkey/TalkKeyHooks.h"

#include "base/Clock.h"
#include "base/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lumo::voice::talkkey {

namespace {

// Windows virtual-key codes, as are the numbers in element_matches.
constexpr std::uint32_t kLeftCtrl = 162;
constexpr std::uint32_t kRightAlt = 165;
// The Left Ctrl that AltGr makes comes with this scan code.
constexpr std::uint32_t kAltGrCtrlScan = 0x21D;
// The masks are 8-bit, one bit per element of the key, so later elements are not tracked.
constexpr std::size_t kMaskedElements = 8;
constexpr std::uint64_t kWindowLateLimitMs = 1000;

// The mask with every element down: two codes give (1 << 2) - 1 = 3, eight give 255, and a mouse
// key uses bit 0 alone.
std::uint8_t full_mask(const TalkKeyChoice& key) {
  if (key.is_mouse()) return 1;
  const std::size_t n = std::min(key.codes.size(), kMaskedElements);
  return static_cast<std::uint8_t>((1u << n) - 1);
}

// The index of the key's element that `code` matches, among its first 8; none for a mouse key.
std::optional<std::size_t> element_index(const TalkKeyChoice& key, platform::KeyCode code) {
  if (key.is_mouse()) return std::nullopt;
  for (std::size_t i = 0; i < key.codes.size() && i < kMaskedElements; ++i)
    if (element_matches(key.codes[i], code)) return i;
  return std::nullopt;
}

// Compares codes exactly, unlike element_index: a key stored as the general Alt (18) does not hold
// Right Alt (165).
bool holds_code(const TalkKeyChoice& key, std::uint32_t code) {
  return !key.is_mouse() && std::find(key.codes.begin(), key.codes.end(), code) != key.codes.end();
}

}  // namespace

void TalkKeyCounters::reset() {
  for (std::atomic<std::uint64_t>* counter : {&key_events, &mouse_events, &other_key_events, &injected_other_keys,
                                              &talk_keys_without_press, &injected_talk_keys, &dropped_events,
                                              &window_presses})
    counter->store(0);
}

// The values are matched to the struct's fields by position and share one type, so a swapped pair
// would compile unnoticed. Each is loaded separately, so the set is not one instant's snapshot.
TalkKeyCounts TalkKeyCounters::read() const {
  return {key_events.load(),         mouse_events.load(),       other_key_events.load(), injected_other_keys.load(),
          talk_keys_without_press.load(), injected_talk_keys.load(), dropped_events.load(),  window_presses.load()};
}

// Packs the key into one number that the hook can read without the lock: the mouse button from bit
// 32 up, or the first two codes in 16 bits each. Codes 162 and 165 give 0xA500A2.
std::uint64_t pack_talk_key(const TalkKeyChoice& key) {
  if (key.is_mouse()) return static_cast<std::uint64_t>(key.mouse & 0xFF) << 32;
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < key.codes.size() && i < 2; ++i) packed |= std::uint64_t(key.codes[i] & 0xFFFF) << (16 * i);
  return packed;
}

// A general modifier matches its left and right keys, and 91 also matches the right Windows key.
// It doesn't work the other way: element 162 matches only 162.
bool element_matches(std::uint32_t element, platform::KeyCode code) {
  if (element == code) return true;
  switch (element) {
    case 16: return code == 160 || code == 161;
    case 17: return code == 162 || code == 163;
    case 18: return code == 164 || code == 165;
    case 91: return code == 92;
    default: return false;
  }
}

// Anything above bit 31 means a mouse key, which no keyboard code matches. A zero half is an empty
// slot and is skipped.
bool key_in_talk_key(std::uint64_t packed, platform::KeyCode code) {
  if ((packed >> 32) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t element = static_cast<std::uint32_t>((packed >> (16 * i)) & 0xFFFF);
    if (element != 0 && element_matches(element, code)) return true;
  }
  return false;
}

TalkKeyHooks::TalkKeyHooks(HookLinks links) : m_links(links) { m_packed.store(pack_talk_key(m_state.key)); }

std::uint64_t TalkKeyHooks::now_ms() const { return m_links.clock.now_unix_ms(); }

// Element 91 stands for either Windows key, so both are asked; otherwise a held right one would
// look released and lose its bit.
bool TalkKeyHooks::element_down(std::uint32_t element) const {
  if (element == 91) return m_links.input.key_down(91) || m_links.input.key_down(92);
  return m_links.input.key_down(element);
}

void TalkKeyHooks::key_input(const platform::KeyInput& input) {
  m_counters.key_events.fetch_add(1);
  const std::uint64_t packed = m_packed.load();
  const bool talk_element = key_in_talk_key(packed, input.code);
  if (input.ours) return;
  if (input.injected) {
    // An injected talk key is counted on its release alone, so a down and up pair adds 1; other
    // injected keys count on both.
    if (input.action == platform::KeyAction::Up && talk_element) m_counters.injected_talk_keys.fetch_add(1);
    else if (!talk_element) m_counters.injected_other_keys.fetch_add(1);
    return;
  }
  const std::uint64_t now = now_ms();
  // Kept even when no press results, so that talk_key_window can tell that the hook did see the
  // key.
  if (input.action == platform::KeyAction::Down && talk_element) m_last_key_down_ms.store(now);
  std::optional<TalkEvent> event = keyboard_event(input, packed);
  if (!event) return;
  send_talk_event(*event);
  note_sent(*event, now);
}

// Updates the mask of held elements and returns the event this key causes, if any. armed means a
// press was made and has not ended; other_during means a foreign key came while an element was
// held, which blocks a press until all elements are up.
std::optional<TalkEvent> TalkKeyHooks::keyboard_event(const platform::KeyInput& input, std::uint64_t packed) {
  const bool down = input.action == platform::KeyAction::Down;
  std::lock_guard guard(m_key_mutex);
  KeyState& s = m_state;
  const std::optional<std::size_t> index = element_index(s.key, input.code);
  const std::uint8_t full = full_mask(s.key);
  std::optional<TalkEvent> event;
  bool hook_press = false;

  if (!down) {
    if (index) {
      const std::uint8_t before = s.down_mask;
      s.down_mask &= static_cast<std::uint8_t>(~(1u << *index));
      if (s.down_mask == 0) s.other_during = false;
      // The first element to go up ends the press. With a two-element key the mask goes from 3 to
      // 1 and Release is sent; the second release takes it to 0 and sends nothing.
      if (s.armed) {
        event = TalkEvent::Release;
        s.armed = false;
      }
      if (before != 0 && s.down_mask == 0) {
        // Counted once per hold, when the last element goes up, if the hold never completed a
        // press.
        if (!s.press_made) m_counters.talk_keys_without_press.fetch_add(1);
        s.press_made = false;
      }
    }
  } else if (!index && input.code == kLeftCtrl && holds_code(s.key, kRightAlt) &&
             [&] {
               // Right Alt's bit must be set already. Without this branch the extra Ctrl would
               // count as a foreign key and turn a held AltGr into a shortcut.
               const std::optional<std::size_t> alt = element_index(s.key, kRightAlt);
               return alt && (s.down_mask & (1u << *alt)) != 0;
             }() &&
             (input.scan == kAltGrCtrlScan || m_links.input.key_down(kLeftCtrl))) {
    // The Left Ctrl that AltGr adds to Right Alt is part of the talk key, not another key.
  } else {
    bool fresh = true;
    if (!s.key.is_mouse()) {
      // Drops the bits of other elements that are no longer physically down, whose releases never
      // arrived; a stale bit could complete the key without the user holding it.
      for (std::size_t i = 0; i < s.key.codes.size() && i < kMaskedElements; ++i) {
        if (index && i == *index) continue;
        if ((s.down_mask & (1u << i)) != 0 && !element_down(s.key.codes[i]))
          s.down_mask &= static_cast<std::uint8_t>(~(1u << i));
      }
      if (index && (s.down_mask & (1u << *index)) != 0) {
        if (element_down(s.key.codes[*index])) {
          fresh = false;  // an auto-repeat
        } else {
          // Its release was lost: this is a new press of it.
          s.down_mask &= static_cast<std::uint8_t>(~(1u << *index));
          if (s.down_mask == 0) s.other_during = false;
          s.armed = false;
        }
      }
    }
    if (fresh) {
      if (s.down_mask == 0) s.other_during = false;
      if (s.armed) {
        // Ends an armed press whose elements are no longer all held. If a one-element key lost its
        // release and a letter follows, the bit was cleared above, so 0 differs from 1 and the
        // letter sends no Other.
        const std::uint8_t now_down = static_cast<std::uint8_t>(s.down_mask | (index ? 1u << *index : 0u));
        if (now_down != full) s.armed = false;
      }
      if (index) {
        s.down_mask |= static_cast<std::uint8_t>(1u << *index);
        // Arms once, when the last element completes the mask. If a letter came between the first
        // and second elements, other_during is set and the completed mask makes no press.
        if (!s.armed && s.down_mask == full && !s.other_during) {
          s.armed = true;
          event = TalkEvent::Press;
          hook_press = true;
        }
      } else {
        // The mark is set even for a partly held key, but Other is sent only during a press.
        // Repeats of the foreign key come here too, each sending Other.
        if (s.down_mask != 0) s.other_during = true;
        if (s.armed) event = TalkEvent::Other;
      }
    }
  }

  // While a press is taken from Lumo's own window, its keys come from there.
  if (m_window_press_active.load()) {
    // The window reports the talk key's own presses and releases now, so the hook's are discarded
    // and its press is disarmed. Foreign keys still pass as Other, except the Ctrl that AltGr
    // makes.
    if (index) {
      if (event == TalkEvent::Press) s.armed = false;
      event.reset();
    } else if (down && !event && input.scan != kAltGrCtrlScan) {
      event = TalkEvent::Other;
    }
  }
  // Set even if the press was discarded just above, so that this hold isn't counted as one without
  // a press.
  if (hook_press) s.press_made = true;
  if (!key_in_talk_key(packed, input.code)) m_counters.other_key_events.fetch_add(1);
  return event;
}

// Handles the talk button and treats other buttons and the wheel as foreign input. The verdict
// decides whether the button goes on to other programs; injected input and our own always pass.
platform::HookVerdict TalkKeyHooks::button_input(const platform::ButtonInput& input) {
  m_counters.mouse_events.fetch_add(1);
  if (input.ours) return platform::HookVerdict::Pass;
  std::unique_lock guard(m_key_mutex);
  KeyState& s = m_state;
  const bool talk_button =
      s.key.is_mouse() && (input.action == platform::ButtonAction::SideDown || input.action == platform::ButtonAction::SideUp) &&
      input.side == s.key.mouse;
  if (input.injected) {
    if (input.action == platform::ButtonAction::SideUp && talk_button) m_counters.injected_talk_keys.fetch_add(1);
    return platform::HookVerdict::Pass;
  }
  const std::uint8_t side_bit = static_cast<std::uint8_t>(1u << (input.side & 7));
  std::optional<TalkEvent> event;
  bool swallow = false;
  bool as_click = input.action == platform::ButtonAction::Click || input.action == platform::ButtonAction::Wheel;
  switch (input.action) {
    case platform::ButtonAction::SideDown:
      // Clears a bit left by an earlier down whose release was lost, so that this press decides
      // anew whether its release is swallowed.
      s.mouse_down_bits &= static_cast<std::uint8_t>(~side_bit);
      if (talk_button) {
        // With no live pipeline the button keeps its normal use: it passes and makes no press.
        if (m_links.live_pipelines.load() != 0) {
          s.mouse_down_bits |= side_bit;
          s.down_mask = 1;
          s.other_during = false;
          s.armed = true;
          event = TalkEvent::Press;
          swallow = true;
        }
      } else {
        as_click = true;
      }
      break;
    case platform::ButtonAction::SideUp:
      // Swallowed by what happened to its down, not by the current key: after a key change in
      // mid-press, other programs still don't get a release without its down.
      if ((s.mouse_down_bits & side_bit) != 0) swallow = true;
      s.mouse_down_bits &= static_cast<std::uint8_t>(~side_bit);
      if (talk_button) {
        s.other_during = false;
        if (s.armed) event = TalkEvent::Release;
        s.armed = false;
        s.down_mask = 0;
      }
      break;
    case platform::ButtonAction::Click:
    case platform::ButtonAction::Wheel: break;
  }
  if (as_click) {
    // A click spoils a partly held keyboard key as well, so a modifier held for a click doesn't
    // become a press.
    if (s.down_mask != 0) s.other_during = true;
    if (s.armed) event = TalkEvent::Other;
  }
  // Sending takes the sender lock, so the key lock is given up first.
  guard.unlock();
  if (!event && input.action != platform::ButtonAction::SideUp && m_window_press_active.load()) event = TalkEvent::Other;
  if (event) {
    send_talk_event(*event);
    note_sent(*event, now_ms());
  }
  return swallow ? platform::HookVerdict::Swallow : platform::HookVerdict::Pass;
}

void TalkKeyHooks::note_sent(TalkEvent event, std::uint64_t now) {
  if (event == TalkEvent::Press) {
    m_last_press_ms.store(now);
    m_others_since_press.store(0);
  } else if (event == TalkEvent::Other) {
    m_last_other_ms.store(now);
    m_others_since_press.fetch_add(1);
  }
}

void TalkKeyHooks::send_talk_event(TalkEvent event) {
  // Doesn't wait for the lock, as that would hold up the input being handled. A busy lock or a
  // failed send costs the event, which is counted; having no sender is not counted here.
  std::unique_lock guard(m_sender_mutex, std::try_to_lock);
  if (!guard.owns_lock()) {
    m_counters.dropped_events.fetch_add(1);
    return;
  }
  if (m_sender && m_sender->try_send(event) != base::SendResult::Sent) m_counters.dropped_events.fetch_add(1);
}

void TalkKeyHooks::send_window_event(TalkEvent event) {
  // Unlike send_talk_event this waits for the lock, and a missing sender counts as a dropped
  // event.
  std::lock_guard guard(m_sender_mutex);
  if (!m_sender || m_sender->try_send(event) != base::SendResult::Sent) m_counters.dropped_events.fetch_add(1);
}

// Takes a key that Lumo's window received. A nonzero vk must be an element of the talk key or the
// call does nothing; vk 0 reports some other key or a click. Mouse talk keys are not handled here.
void TalkKeyHooks::talk_key_window(std::string_view label, std::uint32_t vk, bool down, double at) {
  if (m_links.running.load() != 2) return;
  TalkKeyChoice key;
  bool hook_armed = false;
  {
    std::lock_guard guard(m_key_mutex);
    key = m_state.key;
    hook_armed = m_state.armed;
  }
  if (key.is_mouse() || key.codes.empty()) return;
  std::optional<std::size_t> index;
  if (vk != 0) {
    index = element_index(key, vk);
    if (!index) return;
  }
  const std::uint64_t now = now_ms();
  std::uint64_t t = now;
  // Capped at now, so the delay below can't wrap below zero. A time that is zero, negative or not
  // finite counts as now.
  if (std::isfinite(at) && at > 0) t = std::min(now, static_cast<std::uint64_t>(std::trunc(at)));
  const std::uint64_t last_key_down = m_last_key_down_ms.load();
  const std::uint64_t last_press = m_last_press_ms.load();
  const std::uint64_t last_other = m_last_other_ms.load();
  // True for a hook press less than 500 ms before t, or after it: with t = 10000, a press at 9600
  // counts and one at 9500 doesn't.
  const bool hook_pressed = hook_armed || (last_press != 0 && last_press + 500 > t);
  const bool hook_saw_key = last_key_down != 0 && last_key_down + 500 > t;
  // At least 100 ms from the hook's last Other, on either side, so one click seen by both sources
  // is sent once. Subtracting the smaller time avoids unsigned wraparound.
  const bool quiet = last_other == 0 || (last_other > t ? last_other - t : t - last_other) >= 100;

  enum class Outcome { None, Taken, Shortcut, Seen, Late };
  Outcome outcome = Outcome::None;
  std::optional<TalkEvent> event;
  std::uint64_t delay = 0;
  {
    std::lock_guard guard(m_window_mutex);
    const std::uint8_t full = full_mask(key);
    if (vk != 0 && down) {
      delay = now - t;
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << *index);
      for (std::size_t i = 0; i < key.codes.size() && i < kMaskedElements; ++i)
        if (i != *index && (m_window_down_mask & (1u << i)) != 0 && !element_down(key.codes[i]))
          m_window_down_mask &= static_cast<std::uint8_t>(~(1u << i));
      // This element was already marked as down: the hold starts over with it alone, so a
      // two-element key needs its other element pressed again.
      if ((m_window_down_mask & bit) != 0) {
        m_window_pressed = false;
        m_window_other = false;
        m_window_down_mask = bit;
      } else if (m_window_down_mask == 0) {
        m_window_other = false;
        m_window_down_mask = bit;
      } else {
        m_window_down_mask |= bit;
      }
      if (m_window_down_mask == full && !m_window_pressed && !hook_pressed) {
        // A shortcut outranks a key the hook saw, and both outrank lateness. A delay of exactly
        // 1000 ms is still taken.
        if (m_window_other || hook_saw_key) outcome = m_window_other ? Outcome::Shortcut : Outcome::Seen;
        else if (delay > kWindowLateLimitMs) outcome = Outcome::Late;
        else {
          m_window_pressed = true;
          outcome = Outcome::Taken;
          event = TalkEvent::Press;
        }
      }
    } else if (vk != 0) {
      m_window_down_mask &= static_cast<std::uint8_t>(~(1u << *index));
      if (m_window_down_mask == 0) m_window_other = false;
      // Only a press taken from the window is released from it: the watch releases its own.
      if (m_window_pressed) {
        m_window_pressed = false;
        event = TalkEvent::Release;
      }
    } else if (down) {
      if (m_window_down_mask != 0) m_window_other = true;
      if (m_window_pressed && quiet) event = TalkEvent::Other;
    }
    // Copied to an atomic so that the hook side can test it without taking the window lock.
    m_window_press_active.store(m_window_pressed);
  }

  const auto line = [&](std::string_view text) { m_links.log.line(fmt::format("[talk-key] {}", text)); };
  switch (outcome) {
    case Outcome::Taken:
      // A window press doesn't go through note_sent, so the count of others starts again here.
      m_others_since_press.store(0);
      m_counters.window_presses.fetch_add(1);
      line(fmt::format("Lumo's own window ({}) got the talk key and Windows didn't pass it to Lumo's keyboard hook: "
                       "taken from the window",
                       label));
      break;
    case Outcome::Shortcut:
      line(fmt::format("Lumo's own window ({}) got the talk key after another key or click (a shortcut): nothing done",
                       label));
      break;
    case Outcome::Seen:
      line(fmt::format("Lumo's own window ({}) got the talk key, and Lumo's keyboard hook saw it without making a "
                       "talk-key press of it (a shortcut): nothing done",
                       label));
      break;
    case Outcome::Late:
      line(fmt::format("Lumo's own window ({}) passed on the talk key {} ms after it was pressed (over {} ms): dropped, "
                       "nothing done",
                       label, delay, kWindowLateLimitMs));
      break;
    case Outcome::None: break;
  }
  if (!event) return;
  if (*event == TalkEvent::Other) m_others_since_press.fetch_add(1);
  send_window_event(*event);
}

// Forgets the window's whole hold and sends nothing. A key-up that arrives afterwards finds no
// press and sends no Release.
void TalkKeyHooks::talk_key_window_blur() {
  {
    std::lock_guard guard(m_window_mutex);
    m_window_other = false;
    m_window_pressed = false;
    m_window_down_mask = 0;
  }
  m_window_press_active.store(false);
}

// Ends only the press: the mask and the shortcut mark stay, since the keys may still be held.
void TalkKeyHooks::clear_window_press() {
  {
    std::lock_guard guard(m_window_mutex);
    m_window_pressed = false;
  }
  m_window_press_active.store(false);
}

TalkKeyChoice TalkKeyHooks::key() const {
  std::lock_guard guard(m_key_mutex);
  return m_state.key;
}

void TalkKeyHooks::replace_key(const TalkKeyChoice& key) {
  // Input arriving before the lock is taken may pair the new packed key with the old state. The
  // packed key affects just counters and the last key-down time; events are decided from the
  // state.
  m_packed.store(pack_talk_key(key));
  std::lock_guard guard(m_key_mutex);
  m_state.key = key;
  // mouse_down_bits is kept on purpose of its use in button_input: a button swallowed before the
  // change still has its release swallowed.
  m_state.down_mask = 0;
  m_state.armed = false;
  m_state.other_during = false;
}

void TalkKeyHooks::clear_key_state() {
  std::lock_guard guard(m_key_mutex);
  m_state.down_mask = 0;
  m_state.armed = false;
  m_state.other_during = false;
}

std::uint8_t TalkKeyHooks::mouse_down_bits() const {
  std::lock_guard guard(m_key_mutex);
  return m_state.mouse_down_bits;
}

void TalkKeyHooks::set_sender(std::shared_ptr<TalkEventChannel> channel) {
  std::shared_ptr<TalkEventChannel> old;
  {
    std::lock_guard guard(m_sender_mutex);
    // The swap is short and the old channel is closed after unlocking, because the hook drops its
    // event whenever this lock is busy. Closing it ends the gesture thread's run on that channel.
    old = std::exchange(m_sender, std::move(channel));
  }
  if (old) old->close();
}

void TalkKeyHooks::clear_sender() { set_sender(nullptr); }

}  // namespace lumo::voice::talkkey
