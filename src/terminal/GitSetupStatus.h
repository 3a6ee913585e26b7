// The git status object that onboarding and the settings show, and that "lumo://git" carries.
#pragma once

#include "platform/ProgramContext.h"
#include "records/JsonValue.h"

namespace lumo::terminal {

// {"found": whether a git was found, "path": its path or null, "warning": why a git the user
// chose is passed over, or null}.
records::JsonValue git_setup_status(const platform::ProgramContext& context);

}  // namespace lumo::terminal
