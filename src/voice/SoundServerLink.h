// The application's one connection to the sound server, made on first use rather than at start:
// the first caller (the device listener's thread, at start-up) waits for it, later callers share
// it. Without a server every call answers as for a machine without audio devices, and the
// connection is tried again at most once per retry interval. A connection that ends (the server
// was restarted) is made afresh at the next call, and the device watches move over to it.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/AudioDevices.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice {

class SoundServerLink final : public platform::AudioSystem {
 public:
  using Connect = std::function<Result<std::shared_ptr<platform::AudioSystem>>()>;

  SoundServerLink(Connect connect, base::Clock& clock, base::Logger& log,
                  base::Millis retry = std::chrono::seconds(30));

  // The server, connected now when it wasn't and the last try is old enough; null without one.
  std::shared_ptr<platform::AudioSystem> system() const;

  std::string_view short_name() const override;
  [[nodiscard]] Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override;
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override;
  [[nodiscard]] Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override;
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override;
  std::optional<float> endpoint_volume(std::string_view id) override;
  bool is_system_echo_canceller(std::string_view id) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice& device,
                                                                            const platform::StreamConfig& config,
                                                                            platform::CaptureCallback data,
                                                                            platform::StreamErrorCallback error) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioStream>> open_playback(
      const platform::AudioDevice& device, const platform::StreamConfig& config, platform::PlaybackCallback data,
      platform::StreamErrorCallback error) override;
  [[nodiscard]] Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(
      platform::AudioNoticeCallback notice) override;

 private:
  struct Watching;
  class Watch;

  Error no_server() const;
  // Under m_mutex, with a new connection: each watch still held watches it instead; the notices of
  // the watches that moved are returned, to be told of a changed device list once unlocked.
  std::vector<platform::AudioNoticeCallback> move_watches(platform::AudioSystem& system) const;

  Connect m_connect;
  base::Clock& m_clock;
  base::Logger& m_log;
  base::Millis m_retry;
  // Held across a connection attempt, so callers meanwhile wait for its outcome. Even the name
  // connects: the first open of a stream asks for it before anything else.
  mutable std::mutex m_mutex;
  mutable std::shared_ptr<platform::AudioSystem> m_system;
  mutable std::optional<base::MonoTime> m_failed_at;
  mutable std::string m_failure;
  // The watches made through the link, kept across connections while their holders keep them.
  mutable std::vector<std::weak_ptr<Watching>> m_watches;
};

}  // namespace lumo::voice
