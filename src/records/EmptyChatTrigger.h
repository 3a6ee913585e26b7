// What started a sweep of chats that never got a request; its name goes into the sweep's log
// line and into the "moment" of its analytics event.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumo::records {

enum class EmptyChatTrigger : std::uint8_t {
  Visit = 0,      // a chat made the active one, or the hub window called up
  HubClosed = 1,  // the hub window closed
  Quit = 2,       // the application quitting
  Start = 3,      // the last state restored at start
};

constexpr std::string_view empty_chat_trigger_name(EmptyChatTrigger trigger) {
  switch (trigger) {
    case EmptyChatTrigger::Visit:
      return "Visit";
    case EmptyChatTrigger::HubClosed:
      return "HubClosed";
    case EmptyChatTrigger::Quit:
      return "Quit";
    case EmptyChatTrigger::Start:
      return "Start";
  }
  return "Visit";
}

}  // namespace lumo::records
