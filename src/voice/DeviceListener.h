// Following the user's audio hardware while Lumo runs: the sound server's device notices turned
// into device changes, grouped over a short quiet time, and each group applied: the per-device
// voice settings again, the change counter the speaker and microphone watch, and
// "lumo://audio-devices-changed" to the windows.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/AudioDevices.h"
#include "platform/Forward.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::store {
class EventSink;
}

namespace lumo::voice {

class DeviceVoiceSettings;

// One device change: devices added, removed or changed (List), the default microphone or speaker
// changed, or a property of the speaker in use changed (OutputProperty).
enum class AudioDeviceChange : std::uint8_t { List = 0, DefaultInput = 1, DefaultOutput = 2, OutputProperty = 3 };

// "List", "DefaultInput", "DefaultOutput", "OutputProperty".
std::string_view audio_device_change_name(AudioDeviceChange change);

// Whether `id` names the speaker in use: `speaker_id` is not empty and both are the same bytes with
// A to Z folded to a to z (other bytes, those of non-ASCII letters too, compared as they are).
bool is_speaker_endpoint(std::string_view id, std::string_view speaker_id);

// The change a notice of the audio device layer stands for: list and default changes as they are; a
// property change only when it is of the speaker in use, else none.
std::optional<AudioDeviceChange> device_change_of_notice(platform::AudioDeviceNotice notice, std::string_view device_id,
                                                         std::string_view speaker_id);

// The listener, started once at the application's set-up; it runs until the application ends.
class DeviceListener {
 public:
  struct Context {
    platform::AudioSystem& audio;
    DeviceVoiceSettings& settings;
    const platform::DataFolder& data;
    store::EventSink& events;
    // Raised on every applied group of changes other than a speaker's property change alone, and
    // when the "output_device" setting is saved.
    std::atomic<std::uint64_t>& audio_change_count;
    base::Clock& clock;
    base::Logger& log;
  };

  explicit DeviceListener(Context context);
  // Unregisters from the device notices and ends both threads.
  ~DeviceListener();
  DeviceListener(const DeviceListener&) = delete;
  DeviceListener& operator=(const DeviceListener&) = delete;

  // Starts the listener's thread ("lumo-audio-notices", which registers for the notices, applies
  // the current devices' settings and then waits) and the thread that groups the changes; a
  // second call does nothing.
  void start_audio_device_watch();

  // Applies one group of changes (each kind at most once).
  void on_audio_devices_changed(const std::vector<AudioDeviceChange>& batch);

 private:
  Context m_context;
  std::atomic<bool> m_started = false;
  // The kinds noticed since the last group was applied, one bit each.
  std::atomic<std::uint8_t> m_pending_kinds = 0;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_listener;
  std::thread m_debounce;
};

}  // namespace lumo::voice
