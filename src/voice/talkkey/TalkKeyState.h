// What the talk key keeps while the program runs: its watch, gestures and health threads, the
// cells they share, and the arming that starts and stops them.
#pragma once

#include "voice/talkkey/TalkKey.h"
#include "voice/talkkey/TalkKeyGestures.h"
#include "voice/talkkey/TalkKeyHooks.h"
#include "voice/talkkey/TalkKeyNaps.h"
#include "voice/talkkey/TalkKeySetting.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace lumo::voice {

struct TalkKey::State {
  State(TalkKeyParts parts, platform::KeyInputOptions options, InstallKeyWatch install);
  ~State();

  void apply_talk_key();
  void arm(const talkkey::TalkKeyChoice& key, std::uint64_t wait_ms);
  void disarm();
  // The body of "lumo-talk-key": installs the watch and runs it until disarmed.
  void talk_key_hook_thread(const std::shared_ptr<base::Channel<std::string>>& start);
  void set_running(std::uint8_t value);
  // Looks whether another program holds the armed key (or side button) grabbed, keeps the answer
  // for the status and logs it when one does. Nothing is taken from that program.
  void note_held_elsewhere(const talkkey::TalkKeyChoice& key);
  // Whether another program holds the side button `key` names grabbed (false for keys).
  bool side_button_held_elsewhere(const talkkey::TalkKeyChoice& key) const;
  bool held_elsewhere() const;

  TalkKeyParts parts;
  platform::KeyInputOptions options;
  InstallKeyWatch install;

  // 0 stopped, 1 starting, 2 the watch is installed.
  std::atomic<std::uint8_t> running{0};
  // Set while a disarming stops the watch: a watch that ends without it ended by itself.
  std::atomic<bool> disarming{false};
  std::atomic<std::uint64_t> wait_ms{talkkey::kDefaultWaitMs};
  std::atomic<std::uint64_t> log_gen{0};
  // Another program holds one of the armed key's keys grabbed (looked at on each arming and key
  // change); a side button's state is asked of the watch itself.
  std::atomic<bool> keys_held_elsewhere{false};
  // The front end's push-to-talk is down: pressed and not yet released by its window.
  std::atomic<bool> push_held{false};
  bool self_elevated = false;

  talkkey::TalkKeyHooks hooks;
  talkkey::TalkKeyGestures gestures;
  talkkey::TalkKeyNaps health_naps;

  std::mutex apply_mutex;  // one apply at a time
  // The installed watch, for the disarming's stop(); the hook thread owns it.
  mutable std::mutex watch_mutex;
  platform::KeyWatch* watch = nullptr;
  std::mutex running_mutex;
  std::condition_variable running_cv;
  std::thread hook_thread;
  std::thread gesture_thread;
  std::thread health_thread;
};

}  // namespace lumo::voice
