// The terminals group's services as the commands reach them: the in-app terminals, the
// workspaces' runs and the terminal windows Lumo opens. The application makes one of each.
#pragma once

namespace lumo::terminal {

struct Services {};

}  // namespace lumo::terminal
