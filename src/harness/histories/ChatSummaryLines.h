// One short line per chat for the voice's list of a project's chats: "title (agent, workspace
// part): status".
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// "<title> (<harness><workspace part>): <status>", the title "New session" when empty; the
// workspace part is ", workspace " and "root", "new chat" (still to be named) or the workspace's
// name, or nothing when the chat has no workspace or its record does not load.
std::string chat_summary_line(const platform::DataFolder& data, const records::Session& chat,
                              std::string_view project_folder);

// The lines of the first `n` chats, in order.
std::vector<std::string> session_summary_lines(const platform::DataFolder& data,
                                               const std::vector<records::Session>& chats,
                                               std::string_view project_folder, std::size_t n);

}  // namespace lumo::harness
