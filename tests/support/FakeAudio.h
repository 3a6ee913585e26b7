// An audio device layer without a sound server: a configurable list of devices whose capture
// streams deliver a WAV file's samples (then silence) and whose playback streams record what is
// played, with notices and failures injected by the caller. It serves the rule tables and
// machines where no sound server answers.
// Not StubAudio or FakeMicAudio: those run on the test's own thread and clock; this one
// runs each stream on its own thread in real time, as a sound server does.
#pragma once

#include "base/Log.h"
#include "platform/AudioDevices.h"

#include "TestAudio.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// Reads a RIFF WAV of 8-, 16-, 24- or 32-bit integer or 32-bit float samples.
[[nodiscard]] Result<TestAudio> read_wav_file(const std::filesystem::path& path);
// Writes 32-bit float samples, so what was played comes back exactly.
[[nodiscard]] Result<void> write_wav_file(const std::filesystem::path& path, const TestAudio& audio);

struct FakeDevice {
  platform::AudioDevice device;
  // The device's own format (default_config); a capture stream opens only at this rate.
  platform::StreamConfig config{48000, 2, platform::SampleFormat::F32, 480};
  platform::AudioEndpointProps props;
  std::optional<float> volume = 1.0f;
  bool system_echo_canceller = false;
};

// How a stream's thread runs: one buffer per period of real time, or back to back (capture while
// the file lasts, playback until `fast_playback_frames` are recorded), then in real time.
enum class FakePace : std::uint8_t { RealTime, Fast };

// What a capture device hears: a WAV file's samples at the device's rate (a mono file is heard
// on every channel), then silence. With `lose_after_frames` the device is lost once that many
// frames are delivered.
struct FakeCaptureSource {
  std::filesystem::path wav;
  std::optional<std::uint64_t> lose_after_frames;
};

class FakeAudio final : public platform::AudioSystem {
 public:
  explicit FakeAudio(base::Logger& log, FakePace pace = FakePace::RealTime);
  ~FakeAudio() override;

  // The devices. The first of each direction is its default until set_default says otherwise.
  // Adding or removing announces List; removing loses the device's streams.
  void add_device(const FakeDevice& device);
  void remove_device(std::string_view id);
  void set_default(platform::AudioDirection direction, std::string_view id);
  void set_capture_source(std::string_view id, FakeCaptureSource source);
  // The next open on the device fails with this kind (Busy, NotFound, PermissionDenied, Other).
  void fail_next_open(std::string_view id, base::ErrorKind kind);
  // Streams on the device report DeviceLost and deliver nothing more; the device stays listed.
  void lose_device(std::string_view id);
  // A notice to every watch, on the caller's thread.
  void notify(platform::AudioDeviceNotice notice, std::string_view id);

  // What playback streams on the device have played, interleaved at the stream's channel count,
  // as floats; and the same written to a WAV file.
  std::vector<float> played(std::string_view id) const;
  [[nodiscard]] Result<void> save_played(std::string_view id, const std::filesystem::path& path) const;
  // Frames that playback streams may record back to back in Fast pace.
  void set_fast_playback_frames(std::uint64_t frames);

  std::string_view short_name() const override { return "FakeAudio"; }
  [[nodiscard]] Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override;
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override;
  [[nodiscard]] Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override;
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override;
  std::optional<float> endpoint_volume(std::string_view id) override;
  bool is_system_echo_canceller(std::string_view id) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice& device, const platform::StreamConfig& config,
                                                                  platform::CaptureCallback data,
                                                                  platform::StreamErrorCallback error) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice& device,
                                                                   const platform::StreamConfig& config, platform::PlaybackCallback data,
                                                                   platform::StreamErrorCallback error) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback notice) override;

  struct State;

 private:
  [[nodiscard]] Result<void> check_open(const platform::AudioDevice& device, const platform::StreamConfig& config);

  base::Logger& m_log;
  std::shared_ptr<State> m_state;
  FakePace m_pace;
};

}  // namespace lumo::testing
