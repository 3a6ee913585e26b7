// Whether Lumo itself runs with the system's highest rights: elevated on Windows, as root here.
// The talk key's hooks and their watchdog behave differently then.
#pragma once

namespace lumo::platform {

// Worked out once, on first use, and kept for the life of the process.
bool process_is_elevated();

}  // namespace lumo::platform
