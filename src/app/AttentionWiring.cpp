/*
 * Builds the desktop notifier first, then the attention member over it, the shared parts, the chat
 * listing and the windows. A failed notifier start doesn't stop construction: the attention member
 * then gets a null notifier.
 */
#include "app/detail/AttentionWiring.h"

#include "app/detail/ApplicationParts.h"

namespace lumo::app::detail {

// The desktop notifications of the waiting chats; none (and a line) when they can't start.
static std::unique_ptr<platform::DesktopNotifier> make_notifier(base::Logger& log) {
  auto notifier = platform::start_desktop_notifier(config::kProductName);
  if (notifier) return std::move(*notifier);
  log.line("[lumo] notify: " + notifier.error().message());
  return nullptr;
}

// The attention member takes a raw pointer, so the notifier has to be declared, and thus
// initialised, before it.
AttentionWiring::AttentionWiring(Parts& parts, store::ChatListing& chats, surfaces::AttentionWindows& windows)
    : notifier(make_notifier(parts.log)),
      attention(surfaces::AttentionParts{
          .data = parts.data,
          .git = parts.git_parts.git,
          .chats = chats,
          .runtime = parts.runtime,
          .clock = parts.clock,
          .log = parts.log,
          .events = parts.windows.window_events,
          .windows = windows,
          .notifier = notifier.get()}) {}

}  // namespace lumo::app::detail
