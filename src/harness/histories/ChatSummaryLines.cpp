/*
 * Builds the one-line chat descriptions by joining fields of the session with the name of its
 * workspace, which is loaded from the data folder for each line.
 */
#include "harness/histories/ChatSummaryLines.h"

#include "store/WorkspaceStore.h"

#include <algorithm>

namespace lumo::harness {

std::string chat_summary_line(const platform::DataFolder& data, const records::Session& chat,
                              std::string_view project_folder) {
  std::string workspace;
  if (chat.workspace_id) {
    if (auto record = store::load_workspace(data, project_folder, *chat.workspace_id)) {
      workspace = ", workspace ";
      // The implicit test goes first, so such a workspace reads "root" even while `naming` is set.
      // A chat "Fix" then gives "Fix (codex, workspace root): " and its status.
      workspace += record->implicit ? "root" : record->naming ? "new chat" : record->name;
    }
  }
  return (chat.title.empty() ? std::string("New session") : chat.title) + " (" + chat.harness + workspace +
         "): " + chat.status;
}

std::vector<std::string> session_summary_lines(const platform::DataFolder& data,
                                               const std::vector<records::Session>& chats,
                                               std::string_view project_folder, std::size_t n) {
  std::vector<std::string> lines;
  // Limiting the count here also limits the workspace loads; zero gives no lines.
  for (std::size_t i = 0; i < std::min(n, chats.size()); ++i)
    lines.push_back(chat_summary_line(data, chats[i], project_folder));
  return lines;
}

}  // namespace lumo::harness
