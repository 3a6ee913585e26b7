#include "voice/SoundServerLink.h"

#include "base/Log.h"

#include <fmt/format.h>

namespace lumo::voice {

SoundServerLink::SoundServerLink(Connect connect, base::Clock& clock, base::Logger& log, base::Millis retry)
    : m_connect(std::move(connect)), m_clock(clock), m_log(log), m_retry(retry) {}

std::shared_ptr<platform::AudioSystem> SoundServerLink::system() const {
  std::lock_guard guard(m_mutex);
  if (m_system) return m_system;
  if (m_failed_at && m_clock.mono_now() - *m_failed_at < m_retry) return nullptr;
  auto connected = m_connect();
  if (connected && *connected) {
    m_system = std::move(*connected);
    m_failed_at.reset();
    m_log.line(fmt::format("[audio] connected to the sound server ({})", m_system->short_name()));
    return m_system;
  }
  const std::string failure = connected ? std::string("it gave no connection") : connected.error().message();
  // Logged once for a run of failures with the same cause.
  if (!m_failed_at || failure != m_failure) m_log.line("[audio] no sound server: " + failure);
  m_failure = failure;
  m_failed_at = m_clock.mono_now();
  return nullptr;
}

Error SoundServerLink::no_server() const {
  std::lock_guard guard(m_mutex);
  return Error(m_failure.empty() ? "no sound server answered" : "no sound server answered: " + m_failure,
               base::ErrorKind::NotFound);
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
  if (auto audio = system()) return audio->watch_devices(std::move(notice));
  return no_server();
}

}  // namespace lumo::voice
