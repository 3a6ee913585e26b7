// Where the pi agent keeps a project's sessions.
#pragma once

#include <string>
#include <string_view>

namespace lumo::harness {

// The name of pi's session folder for a project folder: leading "/" and "\" dropped, every "/",
// ":" and "\" turned into "-", and "--" on both ends ("C:\work\proj" gives "--C--work-proj--").
std::string pi_session_dir_name(std::string_view folder);

}  // namespace lumo::harness
