// Whether Lumo itself runs with the system's highest rights: elevated on Windows, as root here.
// The talk key's hooks and their watchdog behave differently then.
#pragma once

namespace lumo::platform {

// Worked out once, on first use, and kept for the life of the process.
bool process_is_elevated();

// Whether a window of another program can run with higher rights than Lumo and so keep its keys
// from Lumo's hooks (Windows' administrator windows): never here, where the X server hands Lumo
// every key whoever's window is in front.
bool windows_can_outrank_lumo();

}  // namespace lumo::platform
