// What the application does when its windows are closed, moved or go away: which windows the
// user may close (never the notch bar, the onboarding window only once onboarding is done), the
// question and Review windows' close turned into their hide and cancel, the hub's frame and its
// being open kept for the next start, and a prepared update hand-off undone when the quit window
// closes without a quit.
#pragma once

#include "app/App.h"

#include <functional>

namespace lumo::app {

struct WindowEventServices {
  // The question window is closed: with a card on show the card is minimised (the window stays
  // and the question stays open) and false comes back; with none, true (QuestionFlow's
  // ask_window_close_requested).
  std::function<bool()> ask_close_requested;
  // The Review window is closed: a waiting request is cancelled as the window's Cancel does, and
  // the window closes with it (ReviewFlow's review_window_close_requested).
  std::function<bool()> review_close_requested;
  // For each of the hub's frame events (on the window thread): starts saving the hub's frame once
  // its moves and resizes have settled.
  std::function<void()> record_hub_frame;
  // Removes the chats that never got a request, forced as for a hub that closed; run on a worker.
  std::function<void()> remove_empty_chats_forced;
  // Terminates an update installer that was waiting for the quit.
  std::function<void()> cancel_installer_handoff;
};

// Puts the close guards, the hub's frame listener and the destroy listeners on the shell. Called
// once at wiring; the services must outlive the shell's windows or remove_window_events.
void install_window_events(App& app, WindowEventServices services);

// Takes everything install_window_events put on the shell off again (before the services go).
void remove_window_events(App& app);

}  // namespace lumo::app
