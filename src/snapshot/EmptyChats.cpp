#include "snapshot/EmptyChats.h"

#include "base/Ids.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/ChangedFiles.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionFile = "session.json";

// A transcript of nothing but set-up entries that went well is no sign of use.
bool transcript_has_content(std::string_view text) {
  for (auto line : base::split(text, '\n')) {
    if (base::trim(line).empty()) continue;
    auto entry = base::parse_json_line(line);
    if (!entry || !entry->is_object()) return true;
    const std::string* kind = base::string_member(*entry, "kind");
    const std::string* status = base::string_member(*entry, "status");
    if (!kind || *kind != "setup" || !status || *status != "ok") return true;
  }
  return false;
}

bool another_chat_uses(const platform::ProjectDir& project, std::string_view sid,
                       const std::string& workspace_id) {
  for (const auto& other : store::list_sessions(project))
    if (other.id != sid && other.workspace_id == workspace_id) return true;
  return false;
}

}  // namespace

bool transcript_has_messages(const platform::DataFolder& data, std::string_view project_folder, std::string_view sid) {
  // An id that is none could name a folder outside the chats folder: such a chat is kept.
  auto project = store::chat_project(data, project_folder, sid);
  return !project || transcript_has_messages(*project, sid);
}

bool transcript_has_messages(const platform::ProjectDir& project, std::string_view sid) {
  if (!base::is_valid_chat_id(sid)) return true;
  const platform::DataFolder& data = project.data();
  auto sessions = store::sessions_dir(project);
  if (!sessions) return true;
  const fs::path folder = *sessions / sid;
  auto names = platform::list_folder(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    if (name == kSessionFile) continue;
    auto metadata = platform::file_metadata_no_follow(folder / name);
    if (!metadata) continue;
    if (metadata->kind == platform::FileKind::Folder) return true;
    if (metadata->size == 0) continue;
    if (name != store::kTranscriptFile) return true;
    auto text = platform::read_file_retry(folder / name, data.clock());
    if (!text || transcript_has_content(*text)) return true;
  }
  return false;
}

Result<bool> remove_chat_if_empty(const platform::DataFolder& data, const GitRunner& git,
                                  WorkspaceDeletion& workspaces, std::string_view project_folder,
                                  std::string_view sid) {
  // Looked up once for the record, the transcript, the workspace and the chats folder.
  auto project = store::chat_project(data, project_folder, sid);
  if (!project) return false;
  auto chat = store::load_session(*project, sid);
  if (!chat) return false;
  if (transcript_has_messages(*project, sid) || records::chat_record_shows_use(*chat)) return false;

  std::optional<std::string> own_workspace;
  if (chat->workspace_id) {
    auto workspace = workspace::load_workspace(git, *project, *chat->workspace_id);
    if (workspace && !workspace->implicit && !another_chat_uses(*project, sid, workspace->id)) {
      // A worktree still being made can't go yet; a later sweep takes the chat with it.
      if (workspace->state == "creating") return false;
      // Changes in the workspace, committed on its branch or not, keep the chat with it.
      if (!workspace->directory.empty() && platform::path_exists(workspace->directory) &&
          !workspace::workspace_changed_files(git, *workspace, data.clock()).empty())
        return false;
      own_workspace = workspace->id;
    }
  }

  auto sessions = store::sessions_dir(*project);
  if (!sessions) return Error("the project's chats folder can't be found");
  // The chat goes: what it runs beside its agent ends first.
  workspaces.before_remove(sid);
  if (own_workspace) TRY(workspaces.delete_workspace(project_folder, *own_workspace));
  const fs::path folder = *sessions / sid;
  if (platform::file_metadata_no_follow(folder)) TRY(platform::remove_tree(folder));
  return true;
}

}  // namespace lumo::snapshot
