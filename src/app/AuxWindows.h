// The windows the application opens on demand: the hub (the route a start and a second start of
// the program take, and the settings route into it) and the floating windows, the tasks board and
// the progress panel.
#pragma once

#include "app/App.h"
#include "base/Result.h"
#include "commands/AppWindows.h"

#include <string_view>

namespace lumo::app {

// Opens the window of `kind` ("hub", "ask": the question window, or "review": the Review window),
// or shows it and gives it the focus when it exists; with `main_view` an open hub is told to
// return to its main view ("lumo://hub-main"). "board" and "progress" open their floating window
// without the focus, or toggle it when it exists (a shown one hides). "settings" and "settings:<page>" open the hub on
// its settings ("voice" for the first; the page is queued for the hub to take, and
// "lumo://open-settings" tells it). Calling up the hub (the settings' route too) first starts the
// app's removal of empty chats on a worker. Runs on the window thread.
Result<void> show_aux_window(App& app, std::string_view kind, bool main_view);

// Shows the hub just made and gives it the focus, on the window thread, then asks for the focus
// again 100 ms and 350 ms later on the app's reveal worker; every failure is ignored.
void reveal_hub(App& app);

// Restores the window when it is minimized, maximized again when it was; nothing otherwise.
void unminimize_window(shell::Shell& shell, std::string_view label);

// The commands' way to the windows: jobs on the window thread, and the windows above.
class AppAuxWindows final : public commands::AppWindows {
 public:
  explicit AppAuxWindows(App& app) : m_app(app) {}
  Result<void> on_window_thread(std::string_view label, Job job) override;
  Result<void> show_aux_window(std::string_view kind, bool main_view) override;

 private:
  App& m_app;
};

// The hub, brought forward; a failure is logged as "[lumo] open the Hub: <error>".
void show_hub(App& app);

}  // namespace lumo::app
