// A small audio device layer for the device rules: devices, defaults, properties and volumes as
// the test sets them, notices sent when the test says, and streams that deliver nothing. Counts
// the property reads, so a test can see what is read afresh and what is kept.
// Not FakeAudio: nothing here runs a thread or a clock, so the device rules stay on the test's
// fake clock; not FakeMicAudio: no stream here delivers audio.
#pragma once

#include "platform/AudioDevices.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::testing {

// Settings and lookups share one mutex, so a test may change devices while code under test asks
// about them from another thread. The failure flag, the read counter and the answer delay are
// atomics instead and are used without the lock. Device lookups go by id through a plain list, and
// an unknown id gives an empty answer, not an error.
class StubAudio final : public platform::AudioSystem {
 public:
  struct Device {
    platform::AudioDevice device;
    // Empty here makes endpoint_properties answer as it does for an unknown id; add fills in
    // default-made properties unless told otherwise.
    std::optional<platform::AudioEndpointProps> props;
    // Empty until set_volume gives a value, since add never sets one.
    std::optional<float> volume;
  };

  // Adds a device (the first of a direction becomes its default unless one is set).
  void add(platform::AudioDirection direction, std::string id, std::string name, std::string description = {},
           std::optional<platform::AudioEndpointProps> props = platform::AudioEndpointProps{}) {
    std::lock_guard guard(m_mutex);
    m_devices.push_back({platform::AudioDevice{std::move(id), std::move(name), std::move(description), direction},
                         std::move(props), std::nullopt});
    // The id is copied from the stored device because the parameter has been moved from by now.
    // Adding captures "a" and then "b" leaves "a" as the default input: the slot is no longer
    // empty at the second call.
    auto& slot = direction == platform::AudioDirection::Capture ? m_default_input : m_default_output;
    if (slot.empty()) slot = m_devices.back().device.id;
  }
  // The id is not checked against the list: a default naming no device of that direction makes
  // default_device return nothing.
  void set_default(platform::AudioDirection direction, std::string id) {
    std::lock_guard guard(m_mutex);
    (direction == platform::AudioDirection::Capture ? m_default_input : m_default_output) = std::move(id);
  }
  void set_config(platform::StreamConfig config) {
    std::lock_guard guard(m_mutex);
    m_config = config;
  }
  // Passing an empty volume makes the level unreadable again; an unknown id changes nothing.
  void set_volume(std::string_view id, std::optional<float> volume) {
    std::lock_guard guard(m_mutex);
    for (Device& d : m_devices)
      if (d.device.id == id) d.volume = volume;
  }
  // The default slots keep the id of a removed device, so default_device answers nothing until
  // set_default names another or the same id is added again. Adding a different device does not
  // take over the slot, as it is not empty.
  void remove(std::string_view id) {
    std::lock_guard guard(m_mutex);
    std::erase_if(m_devices, [&](const Device& d) { return d.device.id == id; });
  }
  void fail_listing(bool fail) { m_fail_listing = fail; }
  // Each later open_capture fails with this kind until an empty value is passed; playback is not
  // affected.
  void refuse_capture(std::optional<base::ErrorKind> kind) {
    std::lock_guard guard(m_mutex);
    m_refuse_capture = kind;
  }
  // Sends a notice to every watch, as the layer's thread would.
  void notice(platform::AudioDeviceNotice notice, std::string_view id = {}) {
    // The callbacks are copied under the lock and called after it is released. A callback may ask
    // this object for devices, which locks the same non-recursive mutex and would deadlock if it
    // were still held here.
    std::vector<platform::AudioNoticeCallback> watchers;
    {
      std::lock_guard guard(m_mutex);
      for (auto& [number, callback] : m_watchers) watchers.push_back(callback);
    }
    for (auto& callback : watchers) callback(notice, id);
  }
  std::size_t watch_count() const {
    std::lock_guard guard(m_mutex);
    return m_watchers.size();
  }
  // Counts every call of endpoint_properties, those for unknown ids included.
  int property_reads() const { return m_property_reads; }
  // Makes each answer about the default devices take this long, as a sound server that is slow to
  // answer would.
  void set_answer_delay(std::chrono::milliseconds delay) { m_answer_delay_ms = static_cast<int>(delay.count()); }

  std::string_view short_name() const override { return "StubAudio"; }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override {
    // Only the listing fails; default_device and the lookups by id go on answering from the same
    // devices.
    if (m_fail_listing) return Error("the device list can't be read");
    std::lock_guard guard(m_mutex);
    std::vector<platform::AudioDevice> listed;
    for (const Device& d : m_devices)
      if (d.device.direction == direction) listed.push_back(d.device);
    return listed;
  }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override {
    // The wait comes before the lock is taken, so a slow answer here does not hold up other
    // threads' calls. A delay of 0 skips the sleep.
    if (const int delay = m_answer_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard guard(m_mutex);
    const std::string& id = direction == platform::AudioDirection::Capture ? m_default_input : m_default_output;
    for (const Device& d : m_devices)
      if (d.device.direction == direction && d.device.id == id) return d.device;
    return std::nullopt;
  }
  // The device is ignored: all devices share the one configuration from set_config.
  Result<platform::StreamConfig> default_config(const platform::AudioDevice&) override {
    std::lock_guard guard(m_mutex);
    return m_config;
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override {
    ++m_property_reads;
    std::lock_guard guard(m_mutex);
    for (const Device& d : m_devices)
      if (d.device.id == id) return d.props;
    return std::nullopt;
  }
  std::optional<float> endpoint_volume(std::string_view id) override {
    std::lock_guard guard(m_mutex);
    for (const Device& d : m_devices)
      if (d.device.id == id) return d.volume;
    return std::nullopt;
  }
  bool is_system_echo_canceller(std::string_view) override { return false; }
  // The callbacks are dropped, so no audio or stream error ever reaches the caller. The stream
  // reports back the configuration it was asked for, not the one from set_config.
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice&,
                                                              const platform::StreamConfig& config,
                                                              platform::CaptureCallback,
                                                              platform::StreamErrorCallback) override {
    std::lock_guard guard(m_mutex);
    if (m_refuse_capture) return Error("the sound server refused the source", *m_refuse_capture);
    return std::unique_ptr<platform::AudioStream>(std::make_unique<SilentStream>(config));
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice&,
                                                               const platform::StreamConfig& config,
                                                               platform::PlaybackCallback,
                                                               platform::StreamErrorCallback) override {
    return std::unique_ptr<platform::AudioStream>(std::make_unique<SilentStream>(config));
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback notice) override {
    std::lock_guard guard(m_mutex);
    // Numbers start at 1 and are not reused after a watch ends, so a Watch can only take out its
    // own entry. The map is ordered by them, so notices reach watchers in the order they
    // registered.
    const int number = ++m_next_watch;
    m_watchers[number] = std::move(notice);
    return std::unique_ptr<platform::AudioDeviceWatch>(std::make_unique<Watch>(*this, number));
  }

 private:
  class SilentStream final : public platform::AudioStream {
   public:
    explicit SilentStream(platform::StreamConfig config) : m_config(config) {}
    Result<void> play() override { return {}; }
    Result<void> pause() override { return {}; }
    platform::StreamConfig config() const override { return m_config; }
    std::uint64_t latency_ns() const override { return 0; }

   private:
    platform::StreamConfig m_config;
  };
  // Keeps a callback registered for as long as it lives. It holds a plain reference, so the
  // StubAudio must outlive it.
  class Watch final : public platform::AudioDeviceWatch {
   public:
    Watch(StubAudio& audio, int number) : m_audio(audio), m_number(number) {}
    ~Watch() override {
      // Takes the audio object's mutex, so a watch must not be destroyed by code that already
      // holds it.
      std::lock_guard guard(m_audio.m_mutex);
      m_audio.m_watchers.erase(m_number);
    }

   private:
    StubAudio& m_audio;
    int m_number;
  };

  mutable std::mutex m_mutex;
  std::vector<Device> m_devices;
  std::string m_default_input;
  std::string m_default_output;
  platform::StreamConfig m_config{48000, 1, platform::SampleFormat::F32, 0};
  std::atomic<bool> m_fail_listing = false;
  std::optional<base::ErrorKind> m_refuse_capture;
  std::map<int, platform::AudioNoticeCallback> m_watchers;
  int m_next_watch = 0;
  std::atomic<int> m_property_reads = 0;
  std::atomic<int> m_answer_delay_ms = 0;
};

}  // namespace lumo::testing
