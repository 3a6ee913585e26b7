#include "chains/ProjectNote.h"

#include "base/Text.h"
#include "store/ChatStore.h"
#include "store/ProjectNoteFile.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

namespace lumo::chains {

std::optional<std::string> main_branch_commit(const workspace::GitRunner& git, const std::filesystem::path& top) {
  const std::string branch = workspace::default_branch(git, top);
  if (branch.empty()) return std::nullopt;
  for (const std::string& candidate : {"origin/" + branch, branch}) {
    auto commit =
        git.run_git(top, workspace::GitArgs{"rev-parse", "--verify", "--quiet"}.revision(candidate + "^{commit}"));
    if (commit && !commit->empty()) return std::move(*commit);
  }
  return std::nullopt;
}

MainBase chat_main_base(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                        std::string_view sid) {
  const auto top = workspace::repo_toplevel(git, std::filesystem::path(folder));
  if (!top) return {};
  const auto chat = store::load_session(data, folder, sid);
  if (!chat || !chat->workspace_id) return {true, std::nullopt};
  const auto workspace = store::load_workspace(data, folder, *chat->workspace_id);
  if (!workspace || workspace->implicit) return {true, std::nullopt};
  if (workspace->base_branch != workspace::default_branch(git, *top)) return {true, std::nullopt};
  return {true, workspace->base_commit};
}

void save_read_note(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                    std::string_view sid, std::string_view summary) {
  const MainBase base = chat_main_base(data, git, folder, sid);
  std::optional<std::string> commit;
  if (base.in_git) {
    commit = base.commit;
    if (!commit)
      if (const auto top = workspace::repo_toplevel(git, std::filesystem::path(folder)))
        commit = main_branch_commit(git, *top);
  }
  store::add_project_note_version(data, folder, summary, std::move(commit), std::string(sid));
}

std::optional<std::string> project_note_for_voice(const platform::DataFolder& data, std::string_view folder,
                                                  std::string_view sid) {
  const std::vector<records::Version> versions = store::load_project_note(data, folder);
  if (versions.empty()) return std::nullopt;
  const auto chat = store::load_session(data, folder, sid);
  const records::Version* chosen = &versions.back();
  for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
    if (!chat || version->at <= chat->created || version->by == sid) {
      chosen = &*version;
      break;
    }
  }
  if (base::is_blank(chosen->text)) return std::nullopt;
  return chosen->text;
}

}  // namespace lumo::chains
