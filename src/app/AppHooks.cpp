#include "app/detail/AppHooks.h"

#include "app/detail/ApplicationWiring.h"

namespace lumo::app::detail {

bool WiringWindowEvents::ask_close_requested() {
  return w.helper_requests.questions().ask_window_close_requested();
}

bool WiringWindowEvents::review_close_requested() {
  return w.helper_requests.reviews().review_window_close_requested();
}

void WiringWindowEvents::record_hub_frame() {
  p.handle.record_hub_frame();
}

void WiringWindowEvents::remove_empty_chats_forced() {
  p.handle.empty_chats.spawn_remove_empty_chats(w.context, records::EmptyChatTrigger::HubClosed);
}

void WiringWindowEvents::cancel_installer_handoff() {
  if (p.server.updates) backend::discard_staged_installer(*p.server.updates);
}

void WiringWindowEvents::board_shown(bool shown) {
  // With what toggled it.
  commands::announce_board_visibility(p.windows.window_events, p.usage.analytics_queue, w.board_source, shown);
}

void WiringWindowEvents::remove_empty_chats() {
  // A visit's run, on a worker.
  p.handle.empty_chats.spawn_remove_empty_chats(w.context, records::EmptyChatTrigger::Visit);
}

void WiringWindowEvents::hub_opened(std::int64_t ms) {
  p.usage.analytics_queue.track_event("hub_open", nlohmann::ordered_json{{"hub_open_ms", ms}, {"cold", false}});
}

void install_app_hooks(Parts& p, Wiring& w) {
  // Calling up the hub sweeps away the chats that never got a request, an open hub asked for again
  // is timed, and the board's being shown reaches the windows and the analytics.
  p.handle.app.notices = w.window_services;
  // Which windows the user may close, the question and Review windows' close as their hide and
  // cancel, the hub's frame and its being open kept, the update hand-off undone by a called-off quit.
  install_window_events(p.handle.app, w.window_services);
}

}  // namespace lumo::app::detail
