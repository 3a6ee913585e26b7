/*
 * Decides which projects a change in an agent's store concerns, in two steps. The changed path is
 * first reduced to a kind and a name without reading any file; that result can then be tested
 * against any number of projects. The test settles what it can from the kind alone, then compares
 * the name with what each of the project's folders would be called in that agent's store. Codex
 * differs: the session file itself has to tell its working folder.
 */
#include "harness/histories/AgentStoreMatch.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "harness/histories/GeminiSessions.h"
#include "harness/histories/PiSessions.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/ProjectKey.h"
#include "records/AgentSummaries.h"
#include "records/Workspace.h"
#include "store/FolderMatch.h"
#include "store/IncrementalReaders.h"
#include "store/WorkspaceStore.h"

namespace lumo::harness {

AgentStoreChange agent_store_change(records::HarnessId agent, const std::filesystem::path& path,
                                    const std::optional<std::string>& id) {
  using Kind = AgentStoreChange::Kind;
  switch (agent) {
    case records::HarnessId::Claude:
      return id ? AgentStoreChange{Kind::ClaudeProject, id} : AgentStoreChange{Kind::NoProject, std::nullopt};
    case records::HarnessId::Codex:
      // The name is the file's whole path rather than an id, because the file is opened later to
      // learn its folder.
      return {Kind::CodexSessionFile, path.string()};
    case records::HarnessId::Gemini:
      // A missing id is kept here and later matches every project, whereas for Pi it matches none.
      return {Kind::GeminiProject, id};
    case records::HarnessId::Pi:
      return {Kind::PiSessionFolder, id};
    case records::HarnessId::OpenCode:
      // One database holds every project's sessions.
      return {Kind::AllProjects, std::nullopt};
    case records::HarnessId::Cursor:
      break;
  }
  return {Kind::NoProject, std::nullopt};
}

// The project's own folder comes first, then its workspaces' directories, so an agent session run
// in a workspace counts for the project too.
std::vector<std::string> project_folder_paths(const platform::DataFolder& data, std::string_view project_folder) {
  std::vector<std::string> folders{std::string(project_folder)};
  for (const records::Workspace& workspace : store::list_workspaces(data, project_folder))
    folders.push_back(workspace.directory);
  return folders;
}

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool is_agent_store_change(const AgentStoreMatching& matching, const AgentStoreChange& change,
                           std::string_view project_folder) {
  using Kind = AgentStoreChange::Kind;
  // Besides answering the simple kinds, this makes sure that `change.name` is set for everything
  // below, which dereferences it unchecked.
  switch (change.kind) {
    case Kind::AllProjects:
      return true;
    case Kind::NoProject:
      return false;
    case Kind::GeminiProject:
      if (!change.name) return true;
      break;
    case Kind::ClaudeProject:
    case Kind::CodexSessionFile:
    case Kind::PiSessionFolder:
      if (!change.name) return false;
      break;
  }
  std::optional<std::string> working_folder;
  if (change.kind == Kind::CodexSessionFile) {
    // Only the session's header is needed: reading stops once it named the working folder.
    auto meta = store::read_codex_meta_incremental(matching.index, *change.name,
                                                   [](const records::CodexMeta& meta) { return meta.cwd.empty(); });
    // A session whose header names no working folder can't be tied to a project.
    if (!meta || meta->cwd.empty()) return false;
    working_folder = without_trailing_slashes(meta->cwd);
  }
  const std::string lowered = base::ascii_lower(*change.name);
  for (const std::string& folder : project_folder_paths(matching.data, project_folder)) {
    switch (change.kind) {
      case Kind::ClaudeProject:
        // Claude's names are compared without regard to ASCII case; the other kinds use the name
        // as it stands. A folder that yields no key is skipped.
        if (auto key = platform::claude_project_key(folder); key && base::ascii_lower(*key) == lowered) return true;
        break;
      case Kind::CodexSessionFile:
        // Containment rather than equality: a session started in /work/app/src counts for the
        // project /work/app.
        if (platform::path_is_within(*working_folder, store::folder_match_text(folder))) return true;
        break;
      case Kind::GeminiProject:
        // The folder projects.json names, or the one named by the folder's hash.
        if (!matching.data.home()) {
          // Without a home folder there is no projects.json to look in, so only the hash can
          // match.
          if (base::sha256_hex(store::folder_match_text(folder)) == *change.name) return true;
          break;
        }
        for (const auto& chats : gemini_chat_folders(*matching.data.home(), folder, matching.data.clock())) {
          // The id is the name of the folder that holds the chats folder, hence the step up to the
          // parent.
          if (chats.parent_path().filename() == *change.name) return true;
        }
        break;
      case Kind::PiSessionFolder:
        if (pi_session_dir_name(store::folder_match_text(folder)) == *change.name) return true;
        break;
      // Both kinds have returned above; they are listed so that the switch names every kind.
      case Kind::AllProjects:
      case Kind::NoProject:
        break;
    }
  }
  return false;
}

}  // namespace lumo::harness
