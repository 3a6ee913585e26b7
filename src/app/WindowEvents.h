// What the application does when its windows are closed, moved or go away: which windows the
// user may close (never the notch bar, the onboarding window only once onboarding is done), the
// question and Review windows' close turned into their hide and cancel, the hub's frame and its
// being open kept for the next start, and a prepared update hand-off undone when the quit window
// closes without a quit.
#pragma once

#include "app/App.h"

namespace lumo::app {

// What the windows' events reach.
class WindowEventServices {
 public:
  virtual ~WindowEventServices() = default;
  // The question window is closed: with a card on show the card is minimised (the window stays
  // and the question stays open) and false comes back; with none, true (QuestionFlow's
  // ask_window_close_requested).
  virtual bool ask_close_requested() = 0;
  // The Review window is closed: a waiting request is cancelled as the window's Cancel does, and
  // the window closes with it (ReviewFlow's review_window_close_requested).
  virtual bool review_close_requested() = 0;
  // For each of the hub's frame events (on the window thread): starts saving the hub's frame once
  // its moves and resizes have settled.
  virtual void record_hub_frame() = 0;
  // Removes the chats that never got a request, forced as for a hub that closed; run on a worker.
  virtual void remove_empty_chats_forced() = 0;
  // Terminates an update installer that was waiting for the quit.
  virtual void cancel_installer_handoff() = 0;
};

// Where nothing is reached: the question and Review windows close when asked, and the rest does
// nothing.
class NoWindowEventServices : public WindowEventServices {
 public:
  bool ask_close_requested() override { return true; }
  bool review_close_requested() override { return true; }
  void record_hub_frame() override {}
  void remove_empty_chats_forced() override {}
  void cancel_installer_handoff() override {}
};

// Puts the close guards, the hub's frame listener and the destroy listeners on the shell. Called
// once at wiring; the services must outlive the shell's windows or remove_window_events.
void install_window_events(App& app, WindowEventServices& services);

// Takes everything install_window_events put on the shell off again (before the services go).
void remove_window_events(App& app);

}  // namespace lumo::app
