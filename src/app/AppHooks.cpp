#include "app/detail/AppHooks.h"

#include "app/detail/ApplicationWiring.h"

namespace lumo::app::detail {

void install_app_hooks(Parts& p, Wiring& w) {
  // Calling up the hub sweeps away the chats that never got a request (a visit's run, on a worker).
  p.handle.app.remove_empty_chats = [&p, &w] {
    p.handle.empty_chats.spawn_remove_empty_chats(w.context, records::EmptyChatTrigger::Visit);
  };
  // Which windows the user may close, the question and Review windows' close as their hide and
  // cancel, the hub's frame and its being open kept, the update hand-off undone by a called-off quit.
  install_window_events(
      p.handle.app, WindowEventServices{
                        .ask_close_requested =
                            [&q = w.helper_requests.questions()] { return q.ask_window_close_requested(); },
                        .review_close_requested =
                            [&r = w.helper_requests.reviews()] { return r.review_window_close_requested(); },
                        .record_hub_frame = [&p] { p.handle.record_hub_frame(); },
                        .remove_empty_chats_forced =
                            [&p, &w] {
                              p.handle.empty_chats.spawn_remove_empty_chats(
                                  w.context, records::EmptyChatTrigger::HubClosed);
                            },
                        .cancel_installer_handoff =
                            [&p] {
                              if (p.server.updates) backend::discard_staged_installer(*p.server.updates);
                            }});
  // An open hub asked for again: how long the showing took.
  p.handle.app.hub_opened = [&p](std::int64_t ms) {
    p.usage.analytics_queue.track_event("hub_open", nlohmann::ordered_json{{"hub_open_ms", ms}, {"cold", false}});
  };
  // The board's being shown or hidden reaches the windows and the analytics, with what toggled it.
  p.handle.app.board_shown = [&p, &w](bool shown) {
    commands::announce_board_visibility(p.windows.window_events, p.usage.analytics_queue, w.board_source, shown);
  };
}

}  // namespace lumo::app::detail
