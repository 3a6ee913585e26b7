// What the application handle and its windows' events reach once the wiring is made: the sweep of
// the unused chats, the windows' close rules, the hub's frame and opening, and the board's being
// shown. The application takes them back as it ends, before the parts they reach go.
#pragma once

namespace lumo::app::detail {

struct Parts;
struct Wiring;

void install_app_hooks(Parts& p, Wiring& w);

}  // namespace lumo::app::detail
