// Small texts the voice state hands out: the "Project names" paragraph of the voice instruction.
// (The voice names a new voice avoids are picked by the voice start, and a chat's stored voice
// history is read back by the voice history's loader.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// The "Project names" paragraph of the voice instruction, beginning with two line feeds: the
// workspace's name and the recently changed files, and how to look up code names the user speaks.
std::string project_names_note(std::string_view workspace, const std::vector<std::string>& changed_files);

}  // namespace lumo::voice::live
