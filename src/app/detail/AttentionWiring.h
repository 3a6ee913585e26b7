// The chats that wait for the user: raised by the question cards and the turns' ends, told to the
// windows and, after 10 minutes, to the desktop through its notifications (none when they can't
// start).
#pragma once

#include "platform/DesktopNotifications.h"
#include "surfaces/Attention.h"

#include <memory>

namespace lumo::app::detail {

struct Parts;

struct AttentionWiring {
  // The notifications look at the windows, and a click opens the hub on its chat, through
  // `windows`; a project's first look takes its chats from `chats`. Both and the parts must
  // outlive this.
  AttentionWiring(Parts& parts, store::ChatListing& chats, surfaces::AttentionWindows& windows);

  std::unique_ptr<platform::DesktopNotifier> notifier;
  surfaces::AttentionMap attention;
};

}  // namespace lumo::app::detail
