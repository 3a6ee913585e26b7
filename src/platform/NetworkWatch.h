// Tells when the machine's network changes: whether it is connected at all (the connectivity
// hint), and when a network interface comes or goes (a cable plugged in, a VPN up or down). Work
// that waits after failing for want of a network starts over at once instead of at its next try.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumo::platform {

// What happened to one network interface.
enum class InterfaceChange { Added, Removed, ParametersChanged };

class NetworkWatch {
 public:
  // Whether the machine is connected, computed from the kernel's state.
  using Hint = std::function<void(bool online)>;
  using InterfaceChanged = std::function<void(InterfaceChange change)>;

  // The connectivity hint: called once with the current state before this returns, then on the
  // thread "lumo-net-hints" after every batch of notices of links and addresses (the same value
  // may come again). Online means some interface other than loopback is up and running and holds
  // a usable global-scope address.
  static Result<std::unique_ptr<NetworkWatch>> watch_connectivity(Hint hint, base::Logger& log);
  // Interface notices, on the thread "lumo-net-ifaces": an interface added or removed, or one
  // that is already known changed (its flags or its name). Nothing is told for the interfaces
  // there at the start.
  static Result<std::unique_ptr<NetworkWatch>> watch_interfaces(InterfaceChanged changed, base::Logger& log);

  // Stops the thread and waits for it.
  virtual ~NetworkWatch() = default;

 protected:
  NetworkWatch() = default;
};

}  // namespace lumo::platform
