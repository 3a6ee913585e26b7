// The audio devices' side of the voice as the application owns it: the lazy connection to the
// sound server, the echo state's cells, the per-device settings, the device listener, the level
// meter and the microphone's state, made in the order they use each other.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/EchoState.h"
#include "voice/DeviceListener.h"
#include "voice/DeviceVoiceSettings.h"
#include "voice/MicPreview.h"
#include "voice/audio/MicState.h"
#include "voice/SoundServerLink.h"
#include "voice/audio/EndpointRules.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicWake.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace lumo::store {
class EventSink;
}

namespace lumo::voice {

// Where each mute is kept for the next start.
class MuteSaver {
 public:
  virtual ~MuteSaver() = default;
  virtual void mute_saved(bool muted) = 0;
};
// Before the application's saver is set, and after it is cleared: nothing is kept.
class NoMuteSaver final : public MuteSaver {
 public:
  void mute_saved(bool) override {}
};

class VoiceDevices {
 public:
  struct Context {
    // How the sound server is reached (platform::connect_sound_server in the application).
    SoundServerLink::Connect connect;
    const platform::DataFolder& data;
    store::EventSink& events;
    backend::AnalyticsQueue& analytics;
    // Shares the cells with the voice pipeline and the settings commands.
    records::EchoState echo;
    base::Clock& clock;
    base::Logger& log;
  };

  explicit VoiceDevices(Context context);
  VoiceDevices(const VoiceDevices&) = delete;
  VoiceDevices& operator=(const VoiceDevices&) = delete;

  // At the application's set-up: the device listener starts; its thread makes the connection and
  // applies the settings of the current devices.
  void start();

  // Whether saving the setting `key` ("echo_cancel", "interrupt_sensitivity", "output_device")
  // changes the devices' voice settings.
  static bool applies_setting(std::string_view key);
  // After the settings file saved `key`: the device settings are applied again when it is one of
  // theirs, and a new speaker choice raises the audio change counter.
  void setting_saved(std::string_view key);

  // Mutes or unmutes the microphone. A change is recorded and raises the talk epoch, so that what
  // the microphone caught before it counts for nothing. Every call, changed or not, goes to the
  // hook below (which keeps the choice in the last interface state), wakes the microphone's
  // pipeline so it takes the state at once, and is announced as "lumo://mute-changed". Muting
  // also stops the level meter at 0 and ends the talk of the one voice for all chats with the
  // chat the user last talked in.
  void set_mic_muted(bool muted);
  // Set by the application's wiring before the talk key and the commands run; cleared (which
  // waits for a save under way) before the saver goes. The saver must outlive its setting.
  void set_mute_saver(MuteSaver& saver);
  void clear_mute_saver();

  platform::AudioSystem& audio() { return m_link; }
  DeviceVoiceSettings& device_settings() { return m_settings; }
  MicPreview& mic_preview() { return m_preview; }
  // The endpoints' anonymous labels of the diagnostics records, kept for the life of the process.
  audio::EndpointLabels& endpoint_labels() { return m_labels; }
  const MuteState& mute() const { return m_mute; }
  MicStatusCells& mic_status() { return m_mic_status; }
  // The talk epoch pair and the microphone pipeline's wake-up, for the program's life: the voice's
  // audio, the talk key and the mute share them.
  audio::TalkEpoch& talk_epoch() { return m_talk_epoch; }
  audio::MicWake& mic_wake() { return m_mic_wake; }
  // Raised on each device change and when the "output_device" setting is saved: the speaker and
  // the microphone reopen when it moves.
  std::atomic<std::uint64_t>& audio_change_count() { return m_audio_change_count; }
  // The echo settings' cells the devices' settings write.
  const records::EchoState& echo_state() const { return m_context.echo; }

 private:
  Context m_context;
  SoundServerLink m_link;
  audio::EndpointLabels m_labels{m_link};
  std::atomic<std::uint64_t> m_audio_change_count = 0;
  DeviceVoiceSettings m_settings;
  MicPreview m_preview;
  MuteState m_mute;
  std::mutex m_mute_saved_mutex;
  NoMuteSaver m_no_mute_saver;
  MuteSaver* m_mute_saver = &m_no_mute_saver;
  MicStatusCells m_mic_status;
  audio::TalkEpoch m_talk_epoch;
  audio::MicWake m_mic_wake;
  DeviceListener m_listener;
};

}  // namespace lumo::voice
