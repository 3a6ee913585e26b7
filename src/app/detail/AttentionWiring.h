// The chats that wait for the user: raised by the question cards and the turns' ends, told to the
// windows and, after 10 minutes, to the desktop through its notifications (none when they can't
// start).
#pragma once

#include "platform/DesktopNotifications.h"
#include "surfaces/Attention.h"

#include <functional>
#include <memory>
#include <string>

namespace lumo::app::detail {

struct Parts;

struct AttentionWiring {
  // A click on a notification opens the hub on the chat through `open_chat`; a project's first
  // look takes its chats from `chats`. Both and the parts must outlive this.
  AttentionWiring(Parts& parts, store::ChatListing& chats,
                  std::function<void(const std::string& fold, const std::string& sid)> open_chat);

  std::unique_ptr<platform::DesktopNotifier> notifier;
  surfaces::AttentionMap attention;
};

}  // namespace lumo::app::detail
