// Opening a web address in the user's browser (the command open_url).
#pragma once

#include "base/Result.h"

#include <string_view>

namespace lumo::platform {
class ShellServices;
}

namespace lumo::commands {

// Opens `url` with the desktop's opener when it begins with "https://" or "http://" (exact,
// case-sensitive), else "not a web URL"; the opener's result is returned. Past the scheme the text
// must read as a web address (no spaces, control characters or backslashes), since it comes from
// agents' replies and the opener hands it on; the bare scheme is passed on as it is.
Result<void> open_web_url(platform::ShellServices& desktop, std::string_view url);

}  // namespace lumo::commands
