// A small audio device layer for the microphone's rule tests: capture devices with their formats,
// streams the test feeds and breaks by hand, and failures on demand.
// Not FakeAudio: its streams run in real time on their own threads, these deliver on the test's
// thread at the fake clock's time; not StubAudio: its streams deliver nothing.
#pragma once

#include "platform/AudioDevices.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumo::testing {

class FakeMicStream;

// What a stream and the test share. FakeMicAudio keeps a pointer to it as well, so a test can
// still read the counts after the stream is destroyed; alive is false by then. The mutex guards
// the fields that change; config is set before the stream is handed out and is read without it.
struct FakeMicStreamState {
  std::mutex mutex;
  platform::AudioDevice device;
  platform::StreamConfig config;
  platform::CaptureCallback data;
  platform::StreamErrorCallback error;
  bool playing = false;
  bool alive = true;
  int plays = 0;
  int pauses = 0;
  // Set by a test to make play() fail. It is not used up by a failure: calls go on failing until
  // the test clears it.
  std::optional<Error> play_error;
  std::optional<Error> pause_error;

  // Hands one buffer to the stream's callback as the layer's thread would.
  void deliver(std::vector<std::int16_t> samples, std::uint64_t buffer_ns) {
    // The callback is copied under the lock and called after its release. It may pause or destroy
    // the stream, which takes the same mutex and would deadlock; the copy also stays valid when
    // the destructor empties the original.
    platform::CaptureCallback callback;
    {
      std::lock_guard lock(mutex);
      if (!alive || !playing) return;
      callback = data;
    }
    // The buffer points into samples, which lives until this method returns, so a callback that
    // wants the audio later has to copy it. The samples are 16-bit whatever the format says; for a
    // stream opened in another format use deliver_raw.
    platform::AudioBuffer buffer{samples.data(), samples.size(), config.format};
    callback(buffer, platform::StreamTime{buffer_ns, buffer_ns});
  }
  // Passes on a buffer that the test built itself, unchecked, for other sample formats or odd
  // contents. As with deliver, nothing arrives unless the stream is alive and playing.
  void deliver_raw(const platform::AudioBuffer& buffer, std::uint64_t buffer_ns) {
    platform::CaptureCallback callback;
    {
      std::lock_guard lock(mutex);
      if (!alive || !playing) return;
      callback = data;
    }
    callback(buffer, platform::StreamTime{buffer_ns, buffer_ns});
  }
  // Reaches a paused stream too, unlike deliver. It changes neither playing nor alive: what
  // follows the error is up to the stream's owner.
  void fail(platform::StreamErrorKind kind, std::string text) {
    platform::StreamErrorCallback callback;
    {
      std::lock_guard lock(mutex);
      if (!alive) return;
      callback = error;
    }
    callback(platform::StreamError{kind, std::move(text)});
  }
};

class FakeMicStream final : public platform::AudioStream {
 public:
  explicit FakeMicStream(std::shared_ptr<FakeMicStreamState> state) : m_state(std::move(state)) {}
  // Closing empties the callbacks because the layer keeps the state for good; otherwise whatever
  // they captured would live as long as the layer.
  ~FakeMicStream() override {
    std::lock_guard lock(m_state->mutex);
    m_state->alive = false;
    m_state->data = nullptr;
    m_state->error = nullptr;
  }
  Result<void> play() override {
    std::lock_guard lock(m_state->mutex);
    // Tested first, so a failed call leaves playing as it was and plays counts successes. pause()
    // works the same way.
    if (m_state->play_error) return *m_state->play_error;
    m_state->playing = true;
    m_state->plays += 1;
    return {};
  }
  Result<void> pause() override {
    std::lock_guard lock(m_state->mutex);
    if (m_state->pause_error) return *m_state->pause_error;
    m_state->playing = false;
    m_state->pauses += 1;
    return {};
  }
  platform::StreamConfig config() const override { return m_state->config; }
  std::uint64_t latency_ns() const override { return 0; }

 private:
  std::shared_ptr<FakeMicStreamState> m_state;
};

// Where both locks are needed, the layer's is taken before a stream's, as in live_stream. The
// stream methods take just their own, so the order is never reversed; keep it so when adding
// methods.
class FakeMicAudio final : public platform::AudioSystem {
 public:
  std::string_view short_name() const override { return "FakeMic"; }

  // Runs before every format query, outside the layer's lock: a test makes the layer slow here.
  std::function<void()> before_config;

  void add_mic(std::string id, std::string name, platform::StreamConfig config = {48000, 1, platform::SampleFormat::I16, 480}) {
    std::lock_guard lock(m_mutex);
    m_mics.push_back({id, name, name, platform::AudioDirection::Capture});
    m_configs[id] = config;
    // The first microphone added becomes the default and stays so until set_default or remove_all.
    if (!m_default) m_default = id;
  }
  // Formats and open streams are left alone: default_config still answers for a removed
  // microphone, and a running stream goes on until the test breaks it with fail().
  void remove_all() {
    std::lock_guard lock(m_mutex);
    m_mics.clear();
    m_default.reset();
  }
  // The id isn't checked. With one that matches no microphone, default_device answers none.
  void set_default(std::string id) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(id);
  }
  void set_system_canceller(std::string id, bool on) {
    std::lock_guard lock(m_mutex);
    if (on)
      m_cancellers.insert(id);
    else
      m_cancellers.erase(id);
  }
  void fail_opens(std::optional<Error> error) {
    std::lock_guard lock(m_mutex);
    m_open_error = std::move(error);
  }
  std::shared_ptr<FakeMicStreamState> last_stream() {
    std::lock_guard lock(m_mutex);
    return m_streams.empty() ? nullptr : m_streams.back();
  }
  // The stream still alive (a capture holds it), or none.
  std::shared_ptr<FakeMicStreamState> live_stream() {
    std::lock_guard lock(m_mutex);
    // Newest first, so if a capture opens a new stream before it drops the old one, the new one is
    // found.
    for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) {
      std::lock_guard held((*it)->mutex);
      if ((*it)->alive) return *it;
    }
    return nullptr;
  }
  std::size_t streams_opened() {
    std::lock_guard lock(m_mutex);
    return m_streams.size();
  }

  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override {
    std::lock_guard lock(m_mutex);
    if (direction == platform::AudioDirection::Playback) return std::vector<platform::AudioDevice>{};
    return m_mics;
  }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override {
    std::lock_guard lock(m_mutex);
    if (direction == platform::AudioDirection::Playback || !m_default) return std::nullopt;
    for (const auto& mic : m_mics)
      if (mic.id == *m_default) return mic;
    return std::nullopt;
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override {
    // Called before the lock is taken, so the hook may itself add or remove microphones; the
    // lookup below then sees the change.
    if (before_config) before_config();
    std::lock_guard lock(m_mutex);
    auto it = m_configs.find(device.id);
    if (it == m_configs.end()) return Error("no such source " + device.id, base::ErrorKind::NotFound);
    return it->second;
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view) override { return std::nullopt; }
  std::optional<float> endpoint_volume(std::string_view) override { return std::nullopt; }
  bool is_system_echo_canceller(std::string_view id) override {
    std::lock_guard lock(m_mutex);
    return m_cancellers.contains(std::string(id));
  }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice& device,
                                                              const platform::StreamConfig& config,
                                                              platform::CaptureCallback data,
                                                              platform::StreamErrorCallback error) override {
    std::lock_guard lock(m_mutex);
    // Tested before anything is recorded, so a refused open neither counts in streams_opened nor
    // changes last_stream.
    if (m_open_error) return *m_open_error;
    auto state = std::make_shared<FakeMicStreamState>();
    state->device = device;
    state->config = config;
    state->data = std::move(data);
    state->error = std::move(error);
    // The new stream isn't playing yet: deliver does nothing until play() succeeds.
    m_streams.push_back(state);
    return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeMicStream>(state));
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice&, const platform::StreamConfig&,
                                                               platform::PlaybackCallback,
                                                               platform::StreamErrorCallback) override {
    return Error("no speakers here", base::ErrorKind::NotFound);
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback) override {
    return Error("no notices here");
  }

 private:
  std::mutex m_mutex;
  std::vector<platform::AudioDevice> m_mics;
  std::map<std::string, platform::StreamConfig> m_configs;
  std::optional<std::string> m_default;
  std::set<std::string> m_cancellers;
  std::optional<Error> m_open_error;
  // Closed streams stay in the list, as streams_opened is simply its size.
  std::vector<std::shared_ptr<FakeMicStreamState>> m_streams;
};

}  // namespace lumo::testing
