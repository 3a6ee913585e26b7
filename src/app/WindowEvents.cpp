#include "app/WindowEvents.h"

#include "app/NotchWindows.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "commands/LastStateRestore.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "shell/Shell.h"


namespace lumo::app {

namespace {

constexpr const char* kGuardedWindows[] = {"main", "onboarding", "ask", "review", "hub"};
constexpr const char* kWatchedWindows[] = {"hub", "quit"};

// The hub went away: remembered as closed (nothing is written once the quit has begun) and, unless
// the application quits, the empty chats are swept away on a worker.
void hub_destroyed(App& app, WindowEventServices& services) {
  app.last_state.save_last_state_hub_closed();
  if (base::quitting()) return;
  services.remove_empty_chats_forced();
}

}  // namespace

void install_window_events(App& app, WindowEventServices& services) {
  shell::Shell& shell = app.shell;
  // The notch bar lives as long as the process: the user can't close it.
  shell.set_close_guard("main", [] { return false; });
  // Onboarding can't be left until it has saved "onboarded"; read afresh at each close.
  shell.set_close_guard("onboarding",
                        [&app] { return platform::read_settings(app.notch.data).onboarded; });
  // With a card on show the question window is minimised instead, and the question stays open.
  shell.set_close_guard("ask", [&services] { return services.ask_close_requested(); });
  // The waiting request is cancelled as the window's Cancel does; the window closes with it.
  shell.set_close_guard("review", [&services] { return services.review_close_requested(); });
  // Every other window closes when asked.
  shell.set_close_guard("hub", {});
  shell.set_frame_listener("hub", [&services] { services.record_hub_frame(); });
  shell.set_destroy_listener("hub", [&app, &services] { hub_destroyed(app, services); });
  // The quit window closed without a quit ("Keep working"): the application runs on, and an
  // installer that waited for the quit is terminated.
  shell.set_destroy_listener("quit", [&services] {
    if (!base::quitting()) services.cancel_installer_handoff();
  });
}

void remove_window_events(App& app) {
  for (const char* label : kGuardedWindows) app.shell.set_close_guard(label, {});
  app.shell.set_frame_listener("hub", {});
  for (const char* label : kWatchedWindows) app.shell.set_destroy_listener(label, {});
}

}  // namespace lumo::app
