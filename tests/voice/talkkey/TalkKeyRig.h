// The talk key over the application's real microphone side (mute state, talk-key slot) with a
// fake desktop: keys read as down when the test says, a key watch that hands the test the talk
// key's handler, and time that moves only when the test moves it.
#pragma once

#include "CaptureLogger.h"
#include "Eventually.h"
#include "StubVoiceAudio.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "platform/KeyInput.h"
#include "store/EventSink.h"
#include "voice/AudioDiagnostics.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"
#include "voice/talkkey/TalkKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumo::voice::talkkey::testing {

// A clock whose sleepers wait until the test moves time past their deadline. advance() stops at
// every deadline on its way and waits until the threads it woke sleep again or end, so each
// watchdog poll and each pass of a thread happens at its exact time.
class SteppedTime final : public base::Clock {
 public:
  SteppedTime();
  ~SteppedTime() override;

  base::WallTime wall_now() const override;
  base::MonoTime mono_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  // Returns early now and then as a spurious wake-up (callers re-check), since a notice given
  // just as a slice of the wait ends would otherwise be lost.
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override;

  void advance(std::chrono::nanoseconds duration);
  // Threads asleep on this clock (one that just returned early counts until it sleeps again, ends
  // or stays away for a while).
  std::size_t sleepers() const;

  struct Entry {
    std::chrono::nanoseconds at;
  };
  struct Waker;

 private:
  // Threads that returned without their deadline and are expected back: each for a while only,
  // since a thread that was woken for good goes on to other work.
  std::size_t gaps_pending() const;
  void forget(Waker& waker);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::chrono::nanoseconds m_now{std::chrono::hours(1)};
  const std::chrono::milliseconds m_wall_start{1'700'000'000'000};
  std::list<Entry> m_entries;
  std::map<const Waker*, std::chrono::steady_clock::time_point> m_gaps;
  int m_running = 0;  // threads woken by advance() that have not slept again or ended
  std::uint64_t m_serial;  // tells this clock from an earlier one at the same address
};

struct FakeInputFacts final : platform::InputFacts {
  bool key_down(platform::KeyCode code) override {
    std::lock_guard guard(mutex);
    const auto is_down = [&](platform::KeyCode c) { return down.contains(c); };
    switch (code) {
      case 16: return is_down(16) || is_down(160) || is_down(161);
      case 17: return is_down(17) || is_down(162) || is_down(163);
      case 18: return is_down(18) || is_down(164) || is_down(165);
      default: return is_down(code);
    }
  }
  std::optional<std::uint8_t> raw_side_buttons() override {
    std::lock_guard guard(mutex);
    return raw;
  }
  bool input_desktop_is_default() override { return ordinary_desktop.load(); }
  std::optional<std::uint64_t> last_input_tick() override {
    std::lock_guard guard(mutex);
    return tick;
  }
  std::uint64_t foreground_window() override { return front.load(); }
  bool front_window_elevated() override { return front_elevated.load(); }
  bool process_is_elevated() override { return false; }
  void mask_menu_key() override { masked.fetch_add(1); }
  bool key_grabbed_elsewhere(platform::KeyCode code) override {
    std::lock_guard guard(mutex);
    return grabbed.contains(code);
  }

  void press(platform::KeyCode code) {
    std::lock_guard guard(mutex);
    down.insert(code);
  }
  void lift(platform::KeyCode code) {
    std::lock_guard guard(mutex);
    down.erase(code);
  }
  void set_tick(std::optional<std::uint64_t> value) {
    std::lock_guard guard(mutex);
    tick = value;
  }

  std::mutex mutex;
  std::set<platform::KeyCode> down;
  std::set<platform::KeyCode> grabbed;  // by another program
  std::optional<std::uint8_t> raw;
  std::optional<std::uint64_t> tick;
  std::atomic<bool> ordinary_desktop{true};
  std::atomic<std::uint64_t> front{1};
  std::atomic<bool> front_elevated{false};
  std::atomic<int> masked{0};
};

// The key watch: installed at once (or refused with `refusal`), it gives the test the handler.
class FakeWatches {
 public:
  class Watch final : public platform::KeyWatch {
   public:
    explicit Watch(FakeWatches& owner) : m_owner(owner) {}
    void run() override {
      std::unique_lock lock(m_owner.m_mutex);
      m_owner.m_cv.wait(lock, [&] { return m_stopped; });
    }
    void stop() override {
      std::lock_guard lock(m_owner.m_mutex);
      m_stopped = true;
      m_owner.m_cv.notify_all();
    }
    std::uint8_t side_buttons_held_elsewhere() const override { return m_owner.sides_held_elsewhere.load(); }

   private:
    FakeWatches& m_owner;
    bool m_stopped = false;
  };

  InstallKeyWatch installer() {
    return [this](platform::KeyInputHandler& handler, platform::KeyInputOptions) -> Result<std::unique_ptr<platform::KeyWatch>> {
      std::lock_guard lock(m_mutex);
      ++installs;
      if (refusal) return base::Error(*refusal);
      m_handler = &handler;
      auto watch = std::make_unique<Watch>(*this);
      m_last = watch.get();
      return std::unique_ptr<platform::KeyWatch>(std::move(watch));
    };
  }
  // The installed watch ends by itself, as when the display goes away.
  void vanish() {
    Watch* last = nullptr;
    {
      std::lock_guard lock(m_mutex);
      last = std::exchange(m_last, nullptr);
    }
    if (last) last->stop();
  }
  platform::KeyInputHandler& handler() {
    std::lock_guard lock(m_mutex);
    return *m_handler;
  }

  std::optional<std::string> refusal;
  int installs = 0;
  std::atomic<std::uint8_t> sides_held_elsewhere{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  platform::KeyInputHandler* m_handler = nullptr;
  Watch* m_last = nullptr;
};

class EventRecorder final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

inline platform::KeyInput key_down(platform::KeyCode code) { return {platform::KeyAction::Down, code}; }
inline platform::KeyInput key_up(platform::KeyCode code) { return {platform::KeyAction::Up, code}; }

// The program's talk key and microphone side in a temp home, the talk key switched on with its
// settings written first.
class TalkKeyRig {
 public:
  explicit TalkKeyRig(nlohmann::ordered_json settings = {{"fn_key", true}}) {
    std::filesystem::create_directories(home.path() / ".lumo");
    write_settings(settings);
  }
  ~TalkKeyRig() { talk_key.reset(); }

  void write_settings(const nlohmann::ordered_json& settings) {
    std::ofstream(home.path() / ".lumo/config.json") << settings.dump();
  }
  // Makes the talk key and applies the settings.
  void start() {
    talk_key.emplace(TalkKeyParts{.data = data,
                                  .slot = voice_audio.talk_slot(),
                                  .devices = devices,
                                  .wake = waker,
                                  .release_ms = voice_audio.talk_release_ms(),
                                  .input = facts,
                                  .clock = clock,
                                  .log = log},
                     platform::KeyInputOptions{}, watches.installer());
    talk_key->apply();
    // Armed, the health thread naps from the arming's time on.
    if (talk_key->armed()) {
      EXPECT_TRUE(sleepers_reach(1));
    }
  }

  platform::KeyInputHandler& hook() { return watches.handler(); }
  // Gives the watch a key event as typed; the key's down state follows.
  void type(platform::KeyInput input) {
    if (input.action == platform::KeyAction::Down) facts.press(input.code);
    else facts.lift(input.code);
    hook().key_input(input);
  }
  bool muted() const { return devices.mute().muted(); }
  bool saw(std::string_view text) const {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::size_t count(std::string_view text) const {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Waits for a line with `text`; the gesture thread takes events on its own.
  bool seen(std::string_view text) const {
    return lumo::testing::eventually([&] { return saw(text); });
  }
  // Waits until `n` more threads sleep than before (a press starts two watchdogs).
  bool sleepers_reach(std::size_t n) const {
    return lumo::testing::eventually([&] { return clock.sleepers() >= n; });
  }

  lumo::testing::TempDir home;
  SteppedTime clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  EventRecorder events;
  lumo::testing::StubVoiceAudio audio{data, events, clock, log};
  VoiceDevices& devices = audio.devices;
  VoiceAudio& voice_audio = audio.voice_audio;
  FakeInputFacts facts;
  FakeWatches watches;
  std::atomic<int> wakes{0};
  // Counts the wakes in `wakes`.
  struct CountingWaker final : audio::MicWaker {
    explicit CountingWaker(std::atomic<int>& wakes) : wakes(wakes) {}
    void wake_mic() override { wakes.fetch_add(1); }
    std::atomic<int>& wakes;
  } waker{wakes};
  std::optional<TalkKey> talk_key;
};

}  // namespace lumo::voice::talkkey::testing
