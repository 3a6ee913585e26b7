// The talk key's gestures: what its presses and releases do to the microphone. Held past the wait
// while muted, the microphone opens (the pre-roll first) until the release, which ends the turn; a
// double tap while muted unmutes; a tap while on mutes; another key or click during a hold makes
// it a shortcut and nothing is sent. Two watchdogs per press end it when its release is lost.
#pragma once

#include "base/Forward.h"
#include "platform/KeyInput.h"
#include "voice/audio/MicWake.h"
#include "voice/talkkey/TalkKeyHooks.h"
#include "voice/talkkey/TalkKeyNaps.h"
#include "voice/talkkey/TalkKeySetting.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumo::voice {
class TalkSlot;
class VoiceDevices;
}  // namespace lumo::voice

namespace lumo::voice::talkkey {

struct GestureLinks {
  TalkSlot& slot;
  VoiceDevices& devices;
  // The talk key holds a user turn (the slot keeps it too).
  std::atomic<bool>& held;
  audio::MicWaker& wake;
  // When the last talk-key turn ended, Unix ms.
  std::atomic<std::uint64_t>& release_ms;
  platform::InputFacts& input;
  TalkKeyHooks& hooks;
  // The wait before a held key opens the microphone, ms.
  const std::atomic<std::uint64_t>& wait_ms;
  base::Clock& clock;
  base::Logger& log;
};

// How a press that ends without its release is closed.
enum class PressEnd : std::uint8_t { Nothing, DropPreroll, Abort };

class TalkKeyGestures {
 public:
  explicit TalkKeyGestures(GestureLinks links);
  // Ends the watchdogs and waits for them.
  ~TalkKeyGestures();
  TalkKeyGestures(const TalkKeyGestures&) = delete;
  TalkKeyGestures& operator=(const TalkKeyGestures&) = delete;

  // The gesture thread: one event at a time until the channel closes.
  void run(const std::shared_ptr<TalkEventChannel>& events);
  void handle(TalkEvent event);

  // Ends the press in progress at once: the key changed, went off or is being recorded.
  void talk_key_recording();
  // Whether the key is still physically down.
  bool talk_key_still_down(const TalkKeyChoice& key, std::uint64_t press_gen);

  // Set while the settings record a new key: presses do nothing.
  std::atomic<bool>& recording() { return m_recording; }

 private:
  struct State {
    std::optional<base::MonoTime> press_at;
    std::optional<base::MonoTime> last_tap_at;
    std::uint64_t press_gen = 0;
    bool started = false;
    bool other = false;
    bool pending = false;
    bool live = false;
    bool waited = false;
  };
  struct Watchdog {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void on_press();
  void on_release();
  void on_other();
  void wait_watchdog(std::uint64_t wait_ms, std::uint64_t gen);
  void release_watchdog(std::uint64_t gen);
  void start_watchdog(const char* name, std::function<void()> body);

  // Under the gesture lock: forgets the press and closes it as its end says.
  PressEnd end_press_locked(std::optional<std::uint64_t> next_gen);
  void close_press(PressEnd end);
  void set_muted(bool muted);

  GestureLinks m_links;
  std::mutex m_mutex;  // the gesture lock; before the key-state lock
  State m_state;
  std::atomic<bool> m_recording{false};
  // The press during which raw input last saw the mouse talk button down.
  std::atomic<std::uint64_t> m_raw_down_press{0};
  TalkKeyNaps m_naps;
  std::mutex m_watchdogs_mutex;
  std::vector<Watchdog> m_watchdogs;
};

}  // namespace lumo::voice::talkkey
