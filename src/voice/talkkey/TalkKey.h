// The talk key as the rest of the program sees it: armed from the settings, re-armed when they
// change, its key recorded and named for the settings, told about keys Lumo's own windows see,
// and the front end's push-to-talk. One per program; it holds the watch, gesture and health threads
// while armed.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "platform/KeyInput.h"
#include "voice/audio/MicWake.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::voice {

class TalkSlot;
class VoiceDevices;

// The talk key as the windows see it: {key, label, wait_ms}.
struct TalkKeyStatus {
  std::string key;    // the stored form ("rctrl", "keys:16+124", "x1" ...)
  std::string label;  // "Right Ctrl", "Shift+F13", "Mouse button X1" ...
  std::uint64_t wait_ms = 500;
};

// {"key", "label", "wait_ms"} in that order.
std::string talk_key_json(const TalkKeyStatus& status);

// What the talk key drives and reads of the rest of the program.
struct TalkKeyParts {
  const platform::DataFolder& data;
  // The microphone side: the pre-roll slot (which keeps `talk_key_held`) and the mute state.
  TalkSlot& slot;
  VoiceDevices& devices;
  // Wakes the microphone pipeline so that it looks at its flags at once.
  audio::MicWaker& wake = audio::no_mic_waker();
  // When the last talk-key turn ended (Unix ms; 0: never): the live voice reads it.
  std::atomic<std::uint64_t>& release_ms;
  platform::InputFacts& input;
  base::Clock& clock;
  base::Logger& log;
};

// Installs the desktop-wide key watch on the calling thread (platform::install_key_watch).
using InstallKeyWatch =
    std::function<Result<std::unique_ptr<platform::KeyWatch>>(platform::KeyInputHandler&, platform::KeyInputOptions)>;

class TalkKey {
 public:
  TalkKey(TalkKeyParts parts, platform::KeyInputOptions options, InstallKeyWatch install = platform::install_key_watch);
  // Disarms.
  ~TalkKey();
  TalkKey(const TalkKey&) = delete;
  TalkKey& operator=(const TalkKey&) = delete;

  // Brings the running talk key in line with the settings ("fn_key", "talk_key",
  // "talk_key_wait_ms"): arms, swaps the key and wait, or disarms. Never fails; logs.
  void apply();
  // The stored key, its label and the wait, read afresh from the settings.
  TalkKeyStatus status() const;
  // Checks the pressed keys and stores them as the talk key, then re-arms; the refusal sentence
  // ("Press a key.", "Two keys at most." ...) when they can't be one, and nothing changes.
  std::variant<TalkKeyStatus, std::string> record(const std::vector<std::uint32_t>& keys);
  // The settings start (true) or stop (false) recording a new key: on ends a press in progress first.
  void set_recording(bool on);
  // The page that records a new key left (closed, loaded again, its process ended) before it said
  // it stopped: the recording ends, or the talk key would go on doing nothing until a restart.
  void end_recording();
  // A window of Lumo's (`label`) saw key `vk` (0: any other key or a click) go down or up at `at`
  // (Unix ms).
  void window_key(std::string_view label, std::uint32_t vk, bool down, double at);
  // That window lost the focus: the keys it saw are forgotten.
  void window_blur();
  // The front end's push-to-talk went down or up.
  void push_to_talk(bool down);
  // The page that holds the push-to-talk down left (closed, loaded again, its process ended): a
  // press it made is released and the microphone muted, as its own release would have done, so the
  // microphone does not go on hearing for a window that is gone. Writes the settings: not on the
  // bridge's threads.
  void end_push_to_talk();
  // The key's watch is installed (the talk key works).
  bool armed() const;
  // Armed, and another program holds the talk key (or its side button) grabbed: the talk key still
  // works, but that program gets the key as well.
  bool held_elsewhere() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace lumo::voice
