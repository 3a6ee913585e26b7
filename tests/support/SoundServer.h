// A private PulseAudio for one test process: its own runtime folder, a virtual speaker "spk"
// (48 kHz stereo null sink) and a virtual microphone "vmic" (a remap source over the monitor of the
// "micfeed" sink: what is played into micfeed is what the microphone hears). Starting it points
// PULSE_SERVER of this process at it; destroying it stops every program it started.
#pragma once

#include "base/Result.h"

#include "TestAudio.h"
#include "ToolRun.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// A parec recording running in the background into a raw file, read as float samples.
class SoundRecording {
 public:
  SoundRecording(std::unique_ptr<BackgroundTool> tool, std::filesystem::path raw_path, std::uint32_t rate,
                 std::uint16_t channels);
  // The samples recorded so far.
  TestAudio samples() const;
  // Waits (reading the file as it grows) until `frames` frames are recorded; false after `limit`.
  bool wait_for_frames(std::size_t frames, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Stops the recorder and returns everything it recorded.
  TestAudio stop();

 private:
  std::unique_ptr<BackgroundTool> m_tool;
  std::filesystem::path m_raw_path;
  std::uint32_t m_rate;
  std::uint16_t m_channels;
};

class SoundServer {
 public:
  // Starts the daemon and its silence feeders and waits until the microphone really delivers
  // audio. Fails with a sentence saying what is missing (no pulseaudio program, a daemon that does
  // not start; the daemon's log is quoted). The audio tests fail on it, never skip.
  [[nodiscard]] static Result<std::unique_ptr<SoundServer>> start();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // "unix:<runtime folder>/pulse/native", also set as PULSE_SERVER of this process.
  const std::string& address() const { return m_address; }
  const std::filesystem::path& runtime_folder() const { return m_folder; }
  // The "NAME=value" texts a child needs to reach this server.
  std::vector<std::string> environment() const;

  // Plays a sound file into micfeed (paplay) and waits until it is played out.
  [[nodiscard]] Result<void> play_into_mic(const std::filesystem::path& wav);
  // Plays a sound file into micfeed without waiting; stop or destroy the handle to end it.
  std::unique_ptr<BackgroundTool> start_playing_into_mic(const std::filesystem::path& wav);
  // Records a source (parec, float samples); by default the speaker's monitor at its own format.
  [[nodiscard]] Result<std::unique_ptr<SoundRecording>> start_recording(const std::string& source = "spk.monitor",
                                                                        std::uint32_t rate = 48000,
                                                                        std::uint16_t channels = 2);
  // Records the speaker's monitor for `seconds` of audio (as fast as the server delivers it).
  [[nodiscard]] Result<TestAudio> record_speaker(double seconds);

  // pactl with these arguments against this server; fails with pactl's error text.
  [[nodiscard]] Result<std::string> pactl(const std::vector<std::string>& args);
  // Loads a module ("module-null-sink", {"sink_name=x"}) and returns its index.
  [[nodiscard]] Result<std::uint32_t> load_module(const std::string& name, const std::vector<std::string>& args);
  [[nodiscard]] Result<void> unload_module(std::uint32_t index);

 private:
  SoundServer() = default;
  [[nodiscard]] Result<void> launch();
  [[nodiscard]] Result<void> wait_until_microphone_delivers();
  std::string log_tail() const;

  std::filesystem::path m_folder;
  std::string m_address;
  std::optional<std::string> m_previous_server;
  std::unique_ptr<BackgroundTool> m_daemon;
  std::vector<std::unique_ptr<BackgroundTool>> m_helpers;
  int m_recordings = 0;
};

}  // namespace lumo::testing
