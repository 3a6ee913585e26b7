#include "voice/live/NetworkWatcher.h"

#include "base/Log.h"
#include "store/EventSink.h"
#include "voice/live/OfflineVoice.h"

#include <fmt/format.h>

namespace lumo::voice::live {

NetworkWatcher::NetworkWatcher(NetworkWatcherParts parts) : m_parts(std::move(parts)) {}

NetworkWatcher::~NetworkWatcher() = default;

void NetworkWatcher::watch_network() {
  if (m_started.exchange(true)) return;
  // The kernel's route notices carry both: there is no system here without connectivity hints,
  // so the state is never set online for good as it is where hints are missing.
  if (auto hints = platform::NetworkWatch::watch_connectivity(
          [this](bool online) { on_connectivity_hint(online); }, m_parts.log))
    m_hints = std::move(*hints);
  else
    m_parts.log.line(fmt::format("[net] no connectivity notices ({}) — the voice retries on its own schedule",
                                 hints.error().message()));
  if (auto interfaces = platform::NetworkWatch::watch_interfaces(
          [this](platform::InterfaceChange change) { on_interface_change(change); }, m_parts.log))
    m_interfaces = std::move(*interfaces);
  else
    m_parts.log.line(fmt::format("[net] no interface notices ({})", interfaces.error().message()));
}

void NetworkWatcher::stop() {
  m_started.store(true);
  m_hints.reset();
  m_interfaces.reset();
}

void NetworkWatcher::on_connectivity_hint(bool online) {
  const NetworkState now = online ? NetworkState::Online : NetworkState::Offline;
  NetworkState old;
  {
    std::lock_guard guard(m_mutex);
    old = std::exchange(m_state, now);
  }
  if (old == now) return;
  m_parts.log.line(online ? "[net] the network is up" : "[net] no network");
  m_parts.events.broadcast("lumo://network", online ? R"({"state":"online"})" : R"({"state":"offline"})");
  if (old == NetworkState::Offline && now == NetworkState::Online)
    wake_voice_for_network("the network is back");
}

void NetworkWatcher::on_interface_change(platform::InterfaceChange change) {
  if (change == platform::InterfaceChange::ParametersChanged) return;
  if (network_state() == NetworkState::Online) wake_voice_for_network("the network changed");
}

void NetworkWatcher::wake_voice_for_network(std::string_view reason) {
  // The signal writes the "[gemini] <reason> — trying the voice again now" line while the voice
  // is marked offline, and wakes every waiter whether or not it is.
  m_parts.wake.raise(reason);
  if (m_parts.network_changed) m_parts.network_changed();
}

NetworkState NetworkWatcher::network_state() const {
  std::lock_guard guard(m_mutex);
  return m_state;
}

}  // namespace lumo::voice::live
