// The git status object that onboarding and the settings show, and that "lumo://git" carries.
#pragma once

#include "platform/ProgramContext.h"
#include "records/JsonValue.h"

#include <string_view>

namespace lumo::terminal {

// The install command of Git for Windows through winget (101 characters).
inline constexpr std::string_view kGitWingetCommand =
    "winget install -e --id Git.Git --source winget --accept-source-agreements --accept-package-agreements";

// {"found": whether a git was found, "path": its path or null, "winget": whether winget is
// there, "command": winget's install command or "", "url": Git for Windows' download page,
// "reason": "chosen_changed" while no git is found and the one the user chose is passed over,
// else null}.
records::JsonValue git_install_status(const platform::ProgramContext& context);

}  // namespace lumo::terminal
