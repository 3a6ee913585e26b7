// The four ways an agent's sign-in state is made for the agent registry, so the kind texts and
// the "not logged in" detail are written in one place.
#pragma once

#include "records/AgentStatus.h"

#include <string_view>

namespace lumo::platform {

// Signed in with the agent maker's plan; `detail` names the plan or account.
records::AuthStatus auth_subscription(std::string_view detail);
// An API key is set up; `detail` says where it is.
records::AuthStatus auth_api_key(std::string_view detail);
// Not signed in: always "not logged in".
records::AuthStatus auth_none();
// The state couldn't be found out; `detail` says why.
records::AuthStatus auth_unknown(std::string_view detail);

}  // namespace lumo::platform
