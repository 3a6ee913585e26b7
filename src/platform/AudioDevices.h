// The audio device layer: the machine's microphones and speakers with their properties and change
// notices, and capture and playback streams that hand their buffers to callbacks on the layer's
// own real-time thread. The Linux body speaks to the sound server (PulseAudio, or PipeWire's pulse
// server) through libpulse; the tests' FakeAudio (tests/support/) reads WAV files in and writes WAV
// files out where there is no sound server.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// The sample formats the voice converts at a stream's edge. Unknown is any other format a device
// may offer; no stream is built for it.
enum class SampleFormat : std::uint8_t { F32, I16, U16, I24In32, I32, Unknown };

// "F32", "I16", "U16", "I24", "I32", "unknown": the format's name in the voice's log lines and texts.
std::string_view sample_format_word(SampleFormat format);

enum class AudioDirection : std::uint8_t { Capture, Playback };

struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  // Frames per callback buffer the stream asks for; 0 leaves it to the layer.
  std::uint32_t period_frames = 0;
};

// One device. The id is the endpoint's stable text (the sound server's source or sink name); the
// name is the one the layer reports and the description the second name of its description
// record (the two may be equal; either may be empty when it can't be read).
struct AudioDevice {
  std::string id;
  std::string name;
  std::string description;
  AudioDirection direction = AudioDirection::Capture;
};

// What the voice reads of an endpoint's properties, in the terms of the Windows endpoint property
// store the rules are written for: the enumerator that found the device ("USB", "BTHENUM", "PCI",
// "HDAUDIO", "SW", ...), the jack subtype (a GUID in braces) and the endpoint form factor number
// (1 speakers, 3 headphones, 4 microphone, 5 headset, 6 handset, 9 display, 10 unknown). The Linux
// body maps the sound server's device.bus and device.form_factor properties onto them.
struct AudioEndpointProps {
  std::optional<std::string> enumerator;
  std::optional<std::string> jack_subtype;
  std::optional<std::uint32_t> form_factor;
};

// A change the layer noticed: devices added, removed or changed state (List), the default
// microphone (DefaultInput) or speaker (DefaultOutput) changed, or a property of one device changed
// (DeviceProperty, with that device's id).
enum class AudioDeviceNotice : std::uint8_t { List = 0, DefaultInput = 1, DefaultOutput = 2, DeviceProperty = 3 };

// The timing of one callback buffer, in nanoseconds of the monotonic clock: when the callback ran
// and when the buffer's first frame was captured (capture) or will be heard (playback).
struct StreamTime {
  std::uint64_t callback_ns = 0;
  std::uint64_t buffer_ns = 0;
};

// One callback buffer: interleaved samples (`samples` counts samples, not frames) in the stream's
// format. A playback callback must fill every sample.
struct AudioBuffer {
  void* data = nullptr;
  std::size_t samples = 0;
  SampleFormat format = SampleFormat::F32;
};

// Why a running stream reported trouble. Underruns and refused real-time scheduling leave the
// stream running; a lost stream (its device removed, changed or taken) delivers nothing more.
enum class StreamErrorKind : std::uint8_t { Underrun, RealtimeRefused, DeviceLost, Other };

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string text;
};

using CaptureCallback = std::function<void(const AudioBuffer&, const StreamTime&)>;
using PlaybackCallback = std::function<void(AudioBuffer&, const StreamTime&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

// A built stream. It starts paused: play() starts it. Destroying it stops it; no callback runs
// once the destructor has returned.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  [[nodiscard]] virtual Result<void> play() = 0;
  [[nodiscard]] virtual Result<void> pause() = 0;
  virtual StreamConfig config() const = 0;
  // The stream's latency as the layer reports it (capture: buffered before delivery; playback:
  // from the callback to the speaker), in nanoseconds; 0 when unknown.
  virtual std::uint64_t latency_ns() const = 0;
};

// A registration for device notices; destroying it unregisters, after which no notice arrives.
class AudioDeviceWatch {
 public:
  virtual ~AudioDeviceWatch() = default;
};

using AudioNoticeCallback = std::function<void(AudioDeviceNotice, std::string_view device_id)>;

// The layer. Every call may be made from any thread. Errors carry base::ErrorKind Busy (the device
// is held by another program), NotFound (the device is not available), PermissionDenied (access
// refused) or Other; the voice turns those into the sentences it shows.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // The layer's short name for log lines ("PulseAudio", "FakeAudio").
  virtual std::string_view short_name() const = 0;
  // False once the layer's connection has ended for good (the sound server went away or was
  // restarted): every call then fails, and only a new connection reaches the server again. A layer
  // without a connection of its own is always connected.
  virtual bool connected() const { return true; }

  // The devices of one direction, in the layer's order. A playback device's monitor is not a
  // microphone and is not listed among the capture devices.
  [[nodiscard]] virtual Result<std::vector<AudioDevice>> devices(AudioDirection direction) = 0;
  // The system default device of one direction; none when there is none.
  virtual std::optional<AudioDevice> default_device(AudioDirection direction) = 0;
  // The device's own stream format (its rate, channel count and sample format).
  [[nodiscard]] virtual Result<StreamConfig> default_config(const AudioDevice& device) = 0;

  // The endpoint's properties; none when the device can't be found.
  virtual std::optional<AudioEndpointProps> endpoint_properties(std::string_view id) = 0;
  // The endpoint's volume as a scalar 0..1 (the mean of its channels); none when unknown.
  virtual std::optional<float> endpoint_volume(std::string_view id) = 0;
  // True when the capture device is the sound server's own echo-cancelling source, which already
  // takes the speaker's echo out (the "system canceller").
  virtual bool is_system_echo_canceller(std::string_view id) = 0;

  // Builds a stream on the device in the given configuration, paused. The callbacks run on the
  // layer's real-time thread and must never block.
  [[nodiscard]] virtual Result<std::unique_ptr<AudioStream>> open_capture(const AudioDevice& device,
                                                                          const StreamConfig& config,
                                                                          CaptureCallback data,
                                                                          StreamErrorCallback error) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<AudioStream>> open_playback(const AudioDevice& device,
                                                                           const StreamConfig& config,
                                                                           PlaybackCallback data,
                                                                           StreamErrorCallback error) = 0;

  // Calls `notice` on the layer's own thread for every change until the watch is destroyed. The
  // callback must not block.
  [[nodiscard]] virtual Result<std::unique_ptr<AudioDeviceWatch>> watch_devices(AudioNoticeCallback notice) = 0;
};

// The sound server named by the environment (PULSE_SERVER, else the user's own). Fails when none
// answers within a few seconds.
[[nodiscard]] Result<std::shared_ptr<AudioSystem>> connect_sound_server();

}  // namespace lumo::platform
