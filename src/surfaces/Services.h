// The desktop surfaces as the commands reach them: the speech bubble and the moves of the
// application's own windows. The notch's parts are the application's (commands::AppServices).
#pragma once

namespace lumo::surfaces {

class Bubble;
class WindowMoves;

struct Services {
  Bubble& bubble;
  WindowMoves& moves;
};

}  // namespace lumo::surfaces
