// The network watcher: follows whether the machine is connected and when its interfaces come or
// go, tells the windows ("lumo://network"), and cuts the voice's reconnection wait short when the
// network comes back or changes, so that a lost voice tries again at once.
#pragma once

#include "base/Forward.h"
#include "platform/NetworkWatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumo::store {
class EventSink;
}

namespace lumo::voice::live {

class NetworkChangeSignal;

enum class NetworkState { Unknown, Offline, Online };

struct NetworkWatcherParts {
  // `voice_network_wake`: the voice's reconnection wait listens to it.
  NetworkChangeSignal& wake;
  store::EventSink& events;
  base::Logger& log;
  // Called with every wake the network gives, for the other work that backs off while the
  // network is away (the public model list's fetches).
  std::function<void()> network_changed;
};

class NetworkWatcher {
 public:
  explicit NetworkWatcher(NetworkWatcherParts parts);
  ~NetworkWatcher();

  // Sets up the connectivity hints and the interface notices, once: a second call does nothing.
  // The notices live as long as this object.
  void watch_network();
  // Ends both notices and waits for their threads (at quit, before what they reach goes). The
  // watcher is not set up again.
  void stop();

  // The notices, called on the notices' own threads (also at once by each other).
  void on_connectivity_hint(bool online);
  void on_interface_change(platform::InterfaceChange change);
  // The wake step of both: a "[gemini]" line while the voice is marked offline, then every
  // waiter of the wake.
  void wake_voice_for_network(std::string_view reason);

  NetworkState network_state() const;

 private:
  NetworkWatcherParts m_parts;
  std::atomic<bool> m_started{false};
  mutable std::mutex m_mutex;
  NetworkState m_state = NetworkState::Unknown;
  std::unique_ptr<platform::NetworkWatch> m_hints;
  std::unique_ptr<platform::NetworkWatch> m_interfaces;
};

}  // namespace lumo::voice::live
