// The process entry of the `lumo` program. Its file plays three roles, tried in this order: a
// helper tool when the program file carries a tool's name, the Ctrl-C forwarder when the first
// argument is "--lumo-ctrl-c", and the desktop application otherwise.
#pragma once

namespace lumo::app {

// Returns the process exit code of the role taken.
int process_main(int argc, char** argv);

}  // namespace lumo::app
