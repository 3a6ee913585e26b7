// Where the pi agent keeps a project's sessions, and the listing of them.
#pragma once

#include "store/SessionImport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

// The name of pi's session folder for a project folder: leading "/" and "\" dropped, every "/",
// ":" and "\" turned into "-", and "--" on both ends ("C:\work\proj" gives "--C--work-proj--").
std::string pi_session_dir_name(std::string_view folder);

// The pi sessions of a project folder, from `sessions` (the "sessions" folder of pi's agent
// folder), in listing order. A file that does not begin with a session header with an id is never
// listed. The title is the session's name (cut to 80 characters), else its first request, else
// "pi session".
std::vector<store::AgentChat> pi_sessions_for_project(store::AgentIndexCache& index,
                                                      const std::filesystem::path& sessions, std::string_view folder);

// The file of the project's pi session `id`: the one whose header line has that "id".
std::optional<std::filesystem::path> pi_session_file(const std::filesystem::path& sessions, std::string_view folder,
                                                     std::string_view id);

}  // namespace lumo::harness
