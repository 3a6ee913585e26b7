// The desktop surfaces as the commands reach them: the speech bubble, the moves of the
// application's own windows, and the notch's shared values (the menu's open flag).
#pragma once

namespace lumo::surfaces {

class Bubble;
class NotchShared;
class WindowMoves;

struct Services {
  Bubble& bubble;
  WindowMoves& moves;
  NotchShared& notch_shared;
};

}  // namespace lumo::surfaces
