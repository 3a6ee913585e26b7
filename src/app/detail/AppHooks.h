// What the application handle and its windows' events reach once the wiring is made: the sweep of
// the unused chats, the windows' close rules, the hub's frame and opening, and the board's being
// shown. The application takes them back as it ends, before the parts they reach go.
#pragma once

#include "app/App.h"
#include "app/WindowEvents.h"

#include <cstdint>

namespace lumo::app::detail {

struct Parts;
struct Wiring;

// The windows' events and notices over the parts and the wiring.
struct WiringWindowEvents final : WindowEventServices, AppNotices {
  Parts& p;
  Wiring& w;
  WiringWindowEvents(Parts& parts, Wiring& wiring) : p(parts), w(wiring) {}
  bool ask_close_requested() override;
  bool review_close_requested() override;
  void record_hub_frame() override;
  void remove_empty_chats_forced() override;
  void cancel_installer_handoff() override;
  void board_shown(bool shown) override;
  void remove_empty_chats() override;
  void hub_opened(std::int64_t hub_open_ms) override;
};

void install_app_hooks(Parts& p, Wiring& w);

}  // namespace lumo::app::detail
