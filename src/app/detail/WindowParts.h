// The windows' side of the application: the failures to open one, the window thread, the restart
// request, the hub's hand-over and the events every window gets.
#pragma once

#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/WindowThread.h"
#include "commands/HubHandOver.h"
#include "commands/ShellEventSink.h"
#include "platform/Home.h"
#include "platform/WindowFailure.h"
#include "shell/Shell.h"

namespace lumo::app::detail {

struct WindowParts {
  WindowParts(shell::Shell& shell, base::Clock& clock, base::Logger& log, AppAnalytics& analytics)
      : shell(shell), clock(clock), log(log), analytics(analytics) {}

  // What they are made with, from the parts made before.
  shell::Shell& shell;
  base::Clock& clock;
  base::Logger& log;
  AppAnalytics& analytics;

  platform::WindowFailures window_failures{log, clock, platform::home_dir(), analytics.recorder};
  // The window thread's event loop is the shell's, and the failures nobody waits for are the
  // window failures' record.
  struct ThreadOwner final : WindowThreadOwner {
    WindowParts& p;
    explicit ThreadOwner(WindowParts& parts) : p(parts) {}
    bool on_event_loop_thread() override { return p.shell.on_event_loop_thread(); }
    void report_window_failure(std::string_view label, std::string_view message) override {
      p.window_failures.report_window_open_failed(label, message);
    }
  } window_thread_owner{*this};
  WindowThread window_thread{window_thread_owner, log};
  RestartRequest restart;
  commands::HubHandOver hub_hand_over;

  // Events for every window, sent while the shell is there (work still under way at close may
  // still end with one).
  commands::ShellEventSink window_events{shell};
};

}  // namespace lumo::app::detail
