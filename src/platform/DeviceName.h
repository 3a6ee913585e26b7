// The name of this computer as a person would recognise it, sent with a sign-in so that the
// account's list of devices can show it.
#pragma once

#include <string>

namespace lumo::platform {

// The host name, trimmed of white space; "PC" when it can't be read or is empty.
std::string device_name();

}  // namespace lumo::platform
