// Which system Lumo runs on, as the pages are told it: they pick the words for the system's own
// things (the file manager, the bin, this computer, getting Git) by it. The core's own texts that
// name such a thing take its word from here.
#pragma once

#include <string_view>

namespace lumo::platform {

// "linux" here; each system's body names its own.
std::string_view system_kind();

// The processor this build runs on: "x86_64", "aarch64" (as update builds and reports name it).
std::string_view system_arch();

// Where deleted files go, as a text names it: "the Trash" here ("the Recycle Bin" on Windows).
std::string_view bin_name();

// The computer Lumo runs on, as a text names it: "this computer" here ("this PC" on Windows).
std::string_view this_computer();

}  // namespace lumo::platform
