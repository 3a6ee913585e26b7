// Where the store's watchers send events for the windows. The application hands them the shell's
// emitter; tests hand them a recorder.
#pragma once

#include <string>
#include <string_view>

namespace lumo::store {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with the JSON text `payload` to every window. Called from any thread, never
  // under a watcher's lock; a failed delivery is the sink's to ignore.
  virtual void broadcast(std::string_view event, std::string payload) = 0;
};

}  // namespace lumo::store
