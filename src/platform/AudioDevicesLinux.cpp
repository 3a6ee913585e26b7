// The Linux body of the audio device layer: the sound server (PulseAudio, or PipeWire's pulse
// server) through libpulse's asynchronous API on a threaded main loop.
#include "platform/AudioDevices.h"

#include "platform/detail/PulseLoop.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumo::platform {

namespace {

using detail::PulseDevice;
using detail::PulseLoop;

// Modules that make software devices without a bus of their own.
constexpr std::array<std::string_view, 8> k_software_modules = {
    "module-null-sink",    "module-null-source",  "module-remap-sink",  "module-remap-source",
    "module-virtual-sink", "module-virtual-source", "module-combine-sink", "module-echo-cancel"};

// The Windows enumerator that corresponds to the server's device.bus.
std::optional<std::string> enumerator_of(const PulseDevice& device, std::string_view module) {
  // Matched exactly, and a match here wins over the module and the device class: a "usb" device
  // gives "USB" whatever module owns it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> buses = {
      {{"usb", "USB"}, {"bluetooth", "BTHENUM"}, {"pci", "PCI"}, {"firewire", "1394"}, {"virtual", "SW"}}};
  for (const auto& [bus, enumerator] : buses)
    if (device.bus == bus) return std::string(enumerator);
  // A bus that is named but not in the table gives none. The software checks below are only for
  // devices that name no bus, so a real bus this table doesn't know is not taken for software.
  if (!device.bus.empty()) return std::nullopt;
  bool software_module = std::find(k_software_modules.begin(), k_software_modules.end(), module) != k_software_modules.end();
  // Either sign is enough: a null sink owned by "module-null-sink" gives "SW" whatever its class,
  // and so does a "filter" device whose module is not in the list.
  if (software_module || device.device_class == "abstract" || device.device_class == "filter") return "SW";
  return std::nullopt;
}

// The Windows endpoint form factor number of the server's device.form_factor.
std::optional<std::uint32_t> form_factor_of(std::string_view form_factor) {
  // Several words share one number, so the mapping can't be turned back: "headset" and
  // "hands-free" both give 5. An empty or unlisted word gives none rather than 10, the number for
  // unknown.
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 9> forms = {
      {{"internal", 1}, {"speaker", 1}, {"headphone", 3}, {"microphone", 4}, {"webcam", 4}, {"headset", 5},
       {"hands-free", 5}, {"handset", 6}, {"tv", 9}}};
  for (const auto& [word, number] : forms)
    if (form_factor == word) return number;
  return std::nullopt;
}

// The server's name becomes the id, because later lookups go by it; the server's description
// becomes the shown name. Without a product text the description repeats that name, so it is empty
// only when both are.
AudioDevice audio_device_of(const PulseDevice& device) {
  return AudioDevice{device.name, device.description, device.product.empty() ? device.description : device.product,
                     device.direction};
}

// Keeps no device data of its own: each query asks the loop again, so an answer reflects the
// server at that moment. Streams are opened on the same loop, and watches hold a share of it.
class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::shared_ptr<PulseLoop> loop) : m_loop(std::move(loop)) {}

  std::string_view short_name() const override { return "PulseAudio"; }
  bool connected() const override { return m_loop->connected(); }

  Result<std::vector<AudioDevice>> devices(AudioDirection direction) override {
    std::vector<PulseDevice> found = TRY(m_loop->list(direction));
    std::vector<AudioDevice> result;
    for (const PulseDevice& device : found)
      if (!device.monitor) result.push_back(audio_device_of(device));
    return result;
  }

  std::optional<AudioDevice> default_device(AudioDirection direction) override {
    Result<PulseLoop::Defaults> defaults = m_loop->defaults();
    if (!defaults) return std::nullopt;  // no answer reads as no default; the caller lists the devices itself
    // The server reports its defaults as names only, so the name has to be looked up below to get
    // the whole device. An empty name means that this direction has no default.
    const std::string& name = direction == AudioDirection::Capture ? defaults->source : defaults->sink;
    if (name.empty()) return std::nullopt;
    Result<std::optional<PulseDevice>> device = m_loop->find(direction, name);
    if (!device || !*device || (*device)->monitor) return std::nullopt;  // a monitor is not a microphone
    return audio_device_of(**device);
  }

  Result<StreamConfig> default_config(const AudioDevice& device) override {
    // Only the direction and the id of the caller's device are used; the format is read afresh,
    // and a device that has gone gives NotFound. period_frames stays 0, which leaves the buffer
    // size to the layer.
    PulseDevice found = TRY(existing(device.direction, device.id));
    StreamConfig config;
    config.rate = found.spec.rate;
    config.channels = found.spec.channels;
    config.format = detail::sample_format_of(found.spec.format);
    return config;
  }

  std::optional<AudioEndpointProps> endpoint_properties(std::string_view id) override {
    std::optional<PulseDevice> device = either(id);
    if (!device) return std::nullopt;
    AudioEndpointProps props;
    // The module's name is asked for only when the bus is empty, the one case in which
    // enumerator_of reads it. The jack subtype stays unset, as nothing here supplies one.
    props.enumerator = enumerator_of(*device, device->bus.empty() ? m_loop->module_name(device->owner_module) : "");
    props.form_factor = form_factor_of(device->form_factor);
    return props;
  }

  std::optional<float> endpoint_volume(std::string_view id) override {
    if (id.empty()) return std::nullopt;
    std::optional<PulseDevice> device = either(id);
    if (!device) return std::nullopt;
    // The server allows volumes above its normal level, so 1.5 is reported as 1.0 to keep to the
    // promised range.
    return std::clamp(device->volume, 0.0f, 1.0f);
  }

  bool is_system_echo_canceller(std::string_view id) override {
    // Searches the sources only, so a sink made by the same module doesn't count.
    Result<std::optional<PulseDevice>> device = m_loop->find(AudioDirection::Capture, std::string(id));
    if (!device || !*device) return false;  // a source that can't be read is no canceller
    return m_loop->module_name((*device)->owner_module) == "module-echo-cancel";
  }

  Result<std::unique_ptr<AudioStream>> open_capture(const AudioDevice& device, const StreamConfig& config,
                                                    CaptureCallback data, StreamErrorCallback error) override {
    // Capture and playback share one opener; the data callback that is null here is the playback
    // one.
    return detail::open_pulse_stream(m_loop, device, config, std::move(data), nullptr, std::move(error));
  }

  Result<std::unique_ptr<AudioStream>> open_playback(const AudioDevice& device, const StreamConfig& config,
                                                     PlaybackCallback data, StreamErrorCallback error) override {
    return detail::open_pulse_stream(m_loop, device, config, nullptr, std::move(data), std::move(error));
  }

  Result<std::unique_ptr<AudioDeviceWatch>> watch_devices(AudioNoticeCallback notice) override {
    std::uint64_t id = TRY(m_loop->add_watch(std::move(notice)));
    return std::unique_ptr<AudioDeviceWatch>(std::make_unique<Watch>(m_loop, id));
  }

 private:
  // Owns one registration by its number. Its share of the loop keeps the loop alive until the
  // destructor has removed the watch, even when the audio system was released first.
  class Watch final : public AudioDeviceWatch {
   public:
    Watch(std::shared_ptr<PulseLoop> loop, std::uint64_t id) : m_loop(std::move(loop)), m_id(id) {}
    ~Watch() override { m_loop->remove_watch(m_id); }

   private:
    std::shared_ptr<PulseLoop> m_loop;
    std::uint64_t m_id;
  };

  // Keeps two failures apart: a lookup that fails passes its own error on, while one that succeeds
  // without a match becomes NotFound.
  Result<PulseDevice> existing(AudioDirection direction, const std::string& id) {
    std::optional<PulseDevice> device = TRY(m_loop->find(direction, id));
    if (!device)
      return Error("The sound server has no " + std::string(direction == AudioDirection::Capture ? "microphone " : "speaker ") +
                       id + ".",
                   base::ErrorKind::NotFound);
    return std::move(*device);
  }

  // The sink or else the source of that name (the ids callers hold name one or the other).
  std::optional<PulseDevice> either(std::string_view id) {
    // Sinks are tried first, so a sink wins if a source has the same name. A failed sink lookup
    // doesn't end the search; the sources are still asked.
    for (AudioDirection direction : {AudioDirection::Playback, AudioDirection::Capture}) {
      Result<std::optional<PulseDevice>> device = m_loop->find(direction, std::string(id));
      if (device && *device) return std::move(**device);
    }
    return std::nullopt;  // unreadable or absent alike: the caller's rules fall back
  }

  std::shared_ptr<PulseLoop> m_loop;
};

}  // namespace

Result<std::shared_ptr<AudioSystem>> connect_sound_server() {
  // A failed connection returns its error here, so the system object is made only around a loop
  // that connected.
  std::shared_ptr<PulseLoop> loop = TRY(PulseLoop::connect(PulseLoop::k_answer_limit));
  return std::shared_ptr<AudioSystem>(std::make_shared<PulseAudioSystem>(std::move(loop)));
}

}  // namespace lumo::platform
