// The talk key's watch of the whole desktop's keys and side buttons: which of the talk key's keys
// are down, when the talk key becomes fully down (Press), when one of its keys goes up (Release)
// and when another key or a click comes while it is down (Other), sent to the gesture thread over
// a bounded channel without ever waiting. Keys Lumo's own windows report are matched the same way
// when the watch did not see them.
#pragma once

#include "base/Channel.h"
#include "base/Forward.h"
#include "platform/KeyInput.h"
#include "voice/talkkey/TalkKeySetting.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumo::voice::talkkey {

enum class TalkEvent : std::uint8_t { Press = 0, Release = 1, Other = 2 };
using TalkEventChannel = base::Channel<TalkEvent>;
inline constexpr std::size_t kTalkEventCapacity = 256;

// What the watch counted since the talk key was armed (the health thread prints them).
struct TalkKeyCounts {
  std::uint64_t key_events = 0;
  std::uint64_t mouse_events = 0;
  std::uint64_t other_key_events = 0;
  std::uint64_t injected_other_keys = 0;
  std::uint64_t talk_keys_without_press = 0;
  std::uint64_t injected_talk_keys = 0;
  std::uint64_t dropped_events = 0;
  std::uint64_t window_presses = 0;
  bool operator==(const TalkKeyCounts&) const = default;
};

struct TalkKeyCounters {
  std::atomic<std::uint64_t> key_events{0}, mouse_events{0}, other_key_events{0}, injected_other_keys{0},
      talk_keys_without_press{0}, injected_talk_keys{0}, dropped_events{0}, window_presses{0};
  void reset();
  TalkKeyCounts read() const;
};

// The talk key in one word for readers that take no lock: the first two codes in bits 0-15 and
// 16-31, or a mouse button's number in bits 32-39.
std::uint64_t pack_talk_key(const TalkKeyChoice& key);
// Whether `code` is one of the key's keys: equal, or the key holds the generic code of the code's
// group (Shift 16, Ctrl 17, Alt 18, Windows 91). Never for a mouse key.
bool key_in_talk_key(std::uint64_t packed, platform::KeyCode code);
bool element_matches(std::uint32_t element, platform::KeyCode code);

struct HookLinks {
  platform::InputFacts& input;
  base::Clock& clock;
  base::Logger& log;
  // 2 while the watch is installed.
  const std::atomic<std::uint8_t>& running;
  // Microphone pipelines running: a mouse talk key is taken only while one runs.
  const std::atomic<std::uint32_t>& live_pipelines;
};

class TalkKeyHooks final : public platform::KeyInputHandler {
 public:
  explicit TalkKeyHooks(HookLinks links);

  void key_input(const platform::KeyInput& input) override;
  platform::HookVerdict button_input(const platform::ButtonInput& input) override;

  // A window of Lumo's (`label`) saw `vk` (0: another key or a click) go down or up at `at` (Unix ms).
  void talk_key_window(std::string_view label, std::uint32_t vk, bool down, double at);
  // That window lost the focus: the keys it saw are forgotten.
  void talk_key_window_blur();
  // A press taken from the window is over.
  void clear_window_press();

  // From the watch: never waits for the sender's lock; a busy lock, a full or a closed channel
  // drops the event and counts it.
  void send_talk_event(TalkEvent event);

  TalkKeyChoice key() const;
  // A new armed key: its keys' down state starts over (the side buttons held stay noted).
  void replace_key(const TalkKeyChoice& key);
  // Forgets which keys are down and whether a press was sent.
  void clear_key_state();
  // Bit n: side button n is held as the talk key.
  std::uint8_t mouse_down_bits() const;

  // The channel events go on while armed; clearing closes it, which ends the gesture thread.
  void set_sender(std::shared_ptr<TalkEventChannel> channel);
  void clear_sender();

  TalkKeyCounters& counters() { return m_counters; }
  std::uint64_t others_since_press() const { return m_others_since_press.load(); }

 private:
  struct KeyState {
    TalkKeyChoice key = default_talk_key();
    std::uint8_t down_mask = 0;
    bool armed = false;
    bool other_during = false;
    std::uint8_t mouse_down_bits = 0;
    bool press_made = false;  // a Press was sent since the talk key's keys went down
  };

  std::uint64_t now_ms() const;
  bool element_down(std::uint32_t element) const;
  std::optional<TalkEvent> keyboard_event(const platform::KeyInput& input, std::uint64_t packed);
  void send_window_event(TalkEvent event);
  void note_sent(TalkEvent event, std::uint64_t now);

  HookLinks m_links;
  mutable std::mutex m_key_mutex;  // after the gesture lock when both are held
  KeyState m_state;
  std::atomic<std::uint64_t> m_packed{0};

  std::mutex m_window_mutex;
  std::uint8_t m_window_down_mask = 0;
  bool m_window_pressed = false;
  bool m_window_other = false;
  std::atomic<bool> m_window_press_active{false};

  std::atomic<std::uint64_t> m_last_key_down_ms{0}, m_last_press_ms{0}, m_last_other_ms{0};
  std::atomic<std::uint64_t> m_others_since_press{0};
  TalkKeyCounters m_counters;

  std::mutex m_sender_mutex;
  std::shared_ptr<TalkEventChannel> m_sender;
};

}  // namespace lumo::voice::talkkey
