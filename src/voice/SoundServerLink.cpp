#include "voice/SoundServerLink.h"

#include "base/Log.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::voice {

// One watch made through the link: its notice, and its watch on the connection in use.
struct SoundServerLink::Watching {
  explicit Watching(platform::AudioNoticeCallback notice) : notice(std::move(notice)) {}
  const platform::AudioNoticeCallback notice;
  // Held while the watch is moved or told, and while its holder lets it go: once the holder's
  // watch is destroyed, no notice comes.
  std::mutex mutex;
  bool held = true;
  std::unique_ptr<platform::AudioDeviceWatch> inner;
};

class SoundServerLink::Watch final : public platform::AudioDeviceWatch {
 public:
  explicit Watch(std::shared_ptr<Watching> watching) : m_watching(std::move(watching)) {}
  ~Watch() override {
    std::lock_guard guard(m_watching->mutex);
    m_watching->held = false;
    m_watching->inner.reset();
  }

 private:
  std::shared_ptr<Watching> m_watching;
};

namespace {

Error no_server_error(const std::string& failure) {
  return Error(failure.empty() ? "no sound server answered" : "no sound server answered: " + failure,
               base::ErrorKind::NotFound);
}

}  // namespace

SoundServerLink::SoundServerLink(Connect connect, base::Clock& clock, base::Logger& log, base::Millis retry)
    : m_connect(std::move(connect)), m_clock(clock), m_log(log), m_retry(retry) {}

std::shared_ptr<platform::AudioSystem> SoundServerLink::system() const {
  std::shared_ptr<platform::AudioSystem> current;
  {
    std::lock_guard guard(m_mutex);
    current = m_system;
  }
  // Asked outside the link's lock: the answer takes the server connection's own lock.
  if (current && current->connected()) return current;
  std::vector<platform::AudioNoticeCallback> moved;
  std::shared_ptr<platform::AudioSystem> system;
  {
    std::lock_guard guard(m_mutex);
    if (m_system != current) return m_system;  // another caller made a new connection meanwhile
    if (m_system) {
      // The server went away under a working connection (it was restarted, say): the streams
      // that used it have failed, and a new connection is tried at once rather than never.
      m_log.line("[audio] the sound server's connection ended — connecting again");
      m_system.reset();
      m_failed_at.reset();
    }
    if (m_failed_at && m_clock.mono_now() - *m_failed_at < m_retry) return nullptr;
    auto connected = m_connect();
    if (!connected || !*connected) {
      const std::string failure =
          connected ? std::string("it gave no connection") : connected.error().message();
      // Logged once for a run of failures with the same cause.
      if (!m_failed_at || failure != m_failure) m_log.line("[audio] no sound server: " + failure);
      m_failure = failure;
      m_failed_at = m_clock.mono_now();
      return nullptr;
    }
    m_system = std::move(*connected);
    m_failed_at.reset();
    m_log.line(fmt::format("[audio] connected to the sound server ({})", m_system->short_name()));
    moved = move_watches(*m_system);
    system = m_system;
  }
  // The devices may differ on the new connection: each moved watch hears of a changed list.
  for (const platform::AudioNoticeCallback& notice : moved)
    notice(platform::AudioDeviceNotice::List, "");
  return system;
}

std::vector<platform::AudioNoticeCallback> SoundServerLink::move_watches(
    platform::AudioSystem& system) const {
  std::vector<platform::AudioNoticeCallback> moved;
  std::erase_if(m_watches, [](const std::weak_ptr<Watching>& watch) { return watch.expired(); });
  for (const std::weak_ptr<Watching>& weak : m_watches) {
    const std::shared_ptr<Watching> watching = weak.lock();
    if (!watching) continue;
    std::lock_guard guard(watching->mutex);
    if (!watching->held) continue;
    // The old connection's watch goes; a new one that can't be made leaves the watch without
    // notices until the next connection.
    watching->inner.reset();
    Result<std::unique_ptr<platform::AudioDeviceWatch>> inner = system.watch_devices(watching->notice);
    if (!inner) {
      m_log.line("[audio] a device watch couldn't follow the new connection: " + inner.error().message());
      continue;
    }
    watching->inner = std::move(*inner);
    // The notice is told under the watch's own lock, so that it can't come after its holder let it go.
    moved.push_back([watching](platform::AudioDeviceNotice notice, std::string_view id) {
      std::lock_guard held(watching->mutex);
      if (watching->held) watching->notice(notice, id);
    });
  }
  return moved;
}

Error SoundServerLink::no_server() const {
  std::lock_guard guard(m_mutex);
  return no_server_error(m_failure);
}

std::string_view SoundServerLink::short_name() const {
  std::shared_ptr<platform::AudioSystem> audio = system();
  return audio ? audio->short_name() : std::string_view("no sound server");
}

Result<std::vector<platform::AudioDevice>> SoundServerLink::devices(platform::AudioDirection direction) {
  if (auto audio = system()) return audio->devices(direction);
  return no_server();
}

std::optional<platform::AudioDevice> SoundServerLink::default_device(platform::AudioDirection direction) {
  if (auto audio = system()) return audio->default_device(direction);
  return std::nullopt;
}

Result<platform::StreamConfig> SoundServerLink::default_config(const platform::AudioDevice& device) {
  if (auto audio = system()) return audio->default_config(device);
  return no_server();
}

std::optional<platform::AudioEndpointProps> SoundServerLink::endpoint_properties(std::string_view id) {
  if (auto audio = system()) return audio->endpoint_properties(id);
  return std::nullopt;
}

std::optional<float> SoundServerLink::endpoint_volume(std::string_view id) {
  if (auto audio = system()) return audio->endpoint_volume(id);
  return std::nullopt;
}

bool SoundServerLink::is_system_echo_canceller(std::string_view id) {
  auto audio = system();
  return audio && audio->is_system_echo_canceller(id);
}

Result<std::unique_ptr<platform::AudioStream>> SoundServerLink::open_capture(const platform::AudioDevice& device,
                                                                             const platform::StreamConfig& config,
                                                                             platform::CaptureCallback data,
                                                                             platform::StreamErrorCallback error) {
  if (auto audio = system()) return audio->open_capture(device, config, std::move(data), std::move(error));
  return no_server();
}

Result<std::unique_ptr<platform::AudioStream>> SoundServerLink::open_playback(const platform::AudioDevice& device,
                                                                              const platform::StreamConfig& config,
                                                                              platform::PlaybackCallback data,
                                                                              platform::StreamErrorCallback error) {
  if (auto audio = system()) return audio->open_playback(device, config, std::move(data), std::move(error));
  return no_server();
}

Result<std::unique_ptr<platform::AudioDeviceWatch>> SoundServerLink::watch_devices(
    platform::AudioNoticeCallback notice) {
  if (!system()) return no_server();
  auto watching = std::make_shared<Watching>(std::move(notice));
  // Made and kept under the link's lock, so that a new connection made meanwhile moves it too.
  std::lock_guard guard(m_mutex);
  if (!m_system) return no_server_error(m_failure);
  {
    std::lock_guard held(watching->mutex);
    watching->inner = TRY(m_system->watch_devices(watching->notice));
  }
  std::erase_if(m_watches, [](const std::weak_ptr<Watching>& watch) { return watch.expired(); });
  m_watches.push_back(watching);
  return std::unique_ptr<platform::AudioDeviceWatch>(std::make_unique<Watch>(std::move(watching)));
}

}  // namespace lumo::voice
