// What the user is shown when Lumo could not start twice: a message box on the desktop (GTK,
// loaded only for it), the same text on standard error without a display.
#pragma once

#include "base/Forward.h"

#include <string>
#include <string_view>

namespace lumo::platform {

// The message box's text for the build error.
std::string start_failure_text(std::string_view error);

// Shows the message box (caption "Lumo", an error icon, kept above the other windows) and returns
// when the user closes it. Without a display, or when GTK can't be loaded, the text goes to
// standard error through `log` instead.
void show_start_failure(std::string_view error, base::Logger& log);

}  // namespace lumo::platform
