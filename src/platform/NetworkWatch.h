// Tells when the machine's network changes: an address comes or goes, or a default route does
// (a cable plugged in, Wi-Fi joined, a VPN up or down). Work that waits after failing for want of
// a network (fetches that back off) starts over at once instead of at its next try.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumo::platform {

class NetworkWatch {
 public:
  // Called on the watch's own thread, once per batch of notices, with the reason.
  using Changed = std::function<void(std::string_view reason)>;

  // Starts the thread "lumo-network"; fails when the system's notices can't be had.
  static Result<std::unique_ptr<NetworkWatch>> start(Changed changed, base::Logger& log);
  // Stops the thread and waits for it.
  virtual ~NetworkWatch() = default;

 protected:
  NetworkWatch() = default;
};

}  // namespace lumo::platform
