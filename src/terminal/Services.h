// The terminals group's services as the commands reach them: the in-app terminals, the
// workspaces' runs and the terminal windows Lumo opens. The application makes one of each.
#pragma once

namespace lumo::terminal {

class RunTable;
class TerminalTable;
class TerminalWindows;

struct Services {
  // The watched and plain terminal windows for commands the user must see.
  TerminalWindows& windows;
  // The in-app terminals of the chats.
  TerminalTable& terminals;
  // The workspaces' run scripts of the chats.
  RunTable& runs;
};

}  // namespace lumo::terminal
