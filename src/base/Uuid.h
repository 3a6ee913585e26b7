// Random (version 4) UUIDs.
#pragma once

#include <string>

namespace lumo::base {

// Lower-case, hyphenated: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid_v4();

}  // namespace lumo::base
