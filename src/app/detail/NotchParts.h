// The desktop surfaces: the notch bar, its shade, placement, watch and workers, the floating windows
// and the speech bubble.
#pragma once

#include "app/NotchWindows.h"
#include "app/TestSwitches.h"
#include "commands/ShellSurfaceEvents.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "platform/ScreenCapture.h"
#include "shell/Shell.h"
#include "surfaces/Bubble.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWatch.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"
#include "surfaces/WindowMoves.h"

#include <nlohmann/json.hpp>

namespace lumo::app::detail {

struct NotchParts {
  NotchParts(shell::Shell& shell, platform::DataFolder& data, base::Clock& clock, base::Logger& log)
      : shell(shell), data(data), clock(clock), log(log) {}

  // What they are made with, from the parts made before.
  shell::Shell& shell;
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;

  // The desktop surfaces: the notch bar's record and clock, what the taskbar watch publishes, the
  // values the notch workers share, one desktop connection for the commands and the main thread,
  // the moves of the secondary windows and the speech bubble.
  surfaces::NotchClock notch_clock{clock};
  surfaces::NotchState notch_state{notch_clock};
  surfaces::WatchValues watch_values;
  surfaces::NotchShared notch_shared;
  surfaces::SharedDesktop shared_desk{[] { return platform::create_x11_desktop(); }};
  surfaces::WindowMoves window_moves{{shell, shared_desk, notch_state}};
  surfaces::Bubble bubble{{shell, notch_state, watch_values, notch_shared, shared_desk, log}};
  // The bar's window cut down to what the bar shows while no compositor runs.
  surfaces::NotchShape notch_shape{shell, notch_state};

  // The notch bar's shade, with the sampler that the notch's start runs on "notch-shade"; its tone
  // goes to the bar with the notch's other events.
  surfaces::NotchShade notch_shade{notch_clock};
  // The shade's screen is this display's, and its tone goes to the bar's window.
  struct ShadeScreen final : surfaces::ShadeScreen {
    NotchParts& p;
    explicit ShadeScreen(NotchParts& parts) : p(parts) {}
    std::unique_ptr<platform::ScreenAreaReader> open_screen() override {
      auto reader = platform::open_screen_area_reader();
      if (reader) return std::move(*reader);
      p.log.line("[notch] " + reader.error().message());
      return nullptr;
    }
    void announce(surfaces::ShadeTone tone) override {
      nlohmann::ordered_json payload{{"tone", surfaces::shade_tone_text(tone)}};
      p.surface_events.emit_to(surfaces::kNotchLabel, "notch://shade", payload.dump());
    }
  } shade_screen{*this};
  surfaces::NotchShadeSampler shade_sampler{surfaces::ShadeParts{
      .shade = notch_shade,
      .state = notch_state,
      .watch = watch_values,
      .shared = notch_shared,
      .clock = clock,
      .log = log,
      .screen = shade_screen}};

  // The notch bar's events go to the bar's window while the shell is there. The commands place
  // the bar on a desktop connection of their own, the watch on its own.
  commands::ShellSurfaceEvents surface_events{shell};
  const surfaces::NotchPlaceParts notch_place_parts{notch_state, notch_shared, bubble, surface_events, notch_shape};
  surfaces::NotchPlacer notch_place{notch_place_parts, [] { return platform::create_x11_desktop(); }};
  surfaces::NotchWatch notch_watch{
      {notch_place_parts, watch_values, [] { return platform::create_x11_desktop(); }, log}};
  // The notch's pointer input: the commands' side on a connection of their own, and the four
  // workers (input, the pointer hook, the watch, the shade), started with the bar.
  surfaces::NotchInputCommands notch_input{notch_shared, notch_state, [] { return platform::create_x11_desktop(); }};
  surfaces::NotchWorkers notch_workers{
      {notch_shared, notch_state, watch_values, surface_events, log, [] { return platform::create_x11_desktop(); },
       notch_hook_options()},
      &notch_watch, &shade_sampler};
  // The notch bar's and the floating windows' parts, over the workers and the input above: their
  // hover-focus workers end before those go.
  NotchWindows notch_windows{notch_shared, notch_workers, notch_input, notch_shape, data};
};

}  // namespace lumo::app::detail
