// Which system Lumo runs on, as the pages are told it: they pick the words for the system's own
// things (the file manager, the bin, this computer, getting Git) by it.
#pragma once

#include <string_view>

namespace lumo::platform {

// "linux" here; each system's body names its own.
std::string_view system_kind();

}  // namespace lumo::platform
