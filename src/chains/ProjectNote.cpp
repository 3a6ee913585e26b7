/*
 * Ties the versions of a project's note to commits and picks which version a chat's voice hears.
 * chat_main_base finds the commit a chat works from, and both saving and asking build on it. In
 * ProjectNotes a request marks the chat as asked, and the save that follows uses up that mark to
 * decide which commit the answer belongs to. The notes themselves live in the store and are loaded
 * again on each use, so the marks are the only state held here.
 */
#include "chains/ProjectNote.h"

#include "base/Text.h"
#include "store/ChatStore.h"
#include "store/ProjectNoteFile.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

namespace lumo::chains {

std::optional<std::string> main_branch_commit(const workspace::GitRunner& git, const std::filesystem::path& top) {
  const std::string branch = workspace::default_branch(git, top);
  if (branch.empty()) return std::nullopt;
  for (const std::string& candidate : {"origin/" + branch, branch}) {
    // "^{commit}" makes git resolve the name to a commit, and "--verify --quiet" makes an unknown
    // name fail without an error message, so the loop can simply try the next candidate.
    auto commit =
        git.run_git(top, workspace::GitArgs{"rev-parse", "--verify", "--quiet"}.revision(candidate + "^{commit}"));
    if (commit && !commit->empty()) return std::move(*commit);
  }
  return std::nullopt;
}

// There are three outcomes: no repository, a repository without a known base commit, and a
// repository with one. Callers test `in_git` first, since a missing commit alone does not tell the
// first two apart.
MainBase chat_main_base(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                        std::string_view sid) {
  const auto top = workspace::repo_toplevel(git, std::filesystem::path(folder));
  if (!top) return {};
  const auto chat = store::load_session(data, folder, sid);
  if (!chat || !chat->workspace_id) return {true, std::nullopt};
  const auto workspace = store::load_workspace(data, folder, *chat->workspace_id);
  if (!workspace || workspace->implicit) return {true, std::nullopt};
  // A workspace started from another branch has a commit that says nothing about the state of the
  // main branch, so it is not reported.
  if (workspace->base_branch != workspace::default_branch(git, *top)) return {true, std::nullopt};
  return {true, workspace->base_commit};
}

void save_read_note(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                    std::string_view sid, std::string_view summary) {
  const MainBase base = chat_main_base(data, git, folder, sid);
  std::optional<std::string> commit;
  if (base.in_git) {
    commit = base.commit;
    // Without a base commit of the chat's own, the main branch's present commit stands in.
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
  // The newest version is the fallback. With versions saved at 10, 20 and 30, a chat created at 25
  // gets the one from 20, or the one from 30 if it wrote that itself. A chat created at 5 that
  // wrote none keeps the one from 30.
  const records::Version* chosen = &versions.back();
  for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
    if (!chat || version->at <= chat->created || version->by == sid) {
      chosen = &*version;
      break;
    }
  }
  // A blank choice ends the search; no older version is tried in its place.
  if (base::is_blank(chosen->text)) return std::nullopt;
  return chosen->text;
}

namespace {

constexpr std::string_view kNoNoteRequest =
    "(Lumo also asks, this once: Lumo keeps a short note on what this project is, for its voice, and has none "
    "yet. At the very end of your reply, add ONE line: `LUMO-PROJECT: <what this project is, in 3 or 4 plain "
    "spoken sentences: what it does, its main language and stack, what looks like the current work>`.)";

std::string old_note_request(std::string_view note) {
  return fmt::format(
      "(Lumo also asks, this once: Lumo keeps a short note on what this project is, for its voice. It was written "
      "for an older version of the main branch:\n<<<\n{}\n>>>\nAt the very end of your reply, add ONE line: "
      "`LUMO-PROJECT: <what this project is now, in 3 or 4 plain spoken sentences: what it does, its main language "
      "and stack, what looks like the current work>` \u2014 or `LUMO-PROJECT: unchanged` if the note still fits.)",
      base::trim(note));
}

// "unchanged" in any case, with any trailing full stops.
bool says_unchanged(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  constexpr std::string_view kUnchanged = "unchanged";
  // Equal lengths let the loop below index both texts with one counter.
  if (text.size() != kUnchanged.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnchanged[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ProjectNotes::project_note_request(std::string_view folder, std::string_view sid) {
  const MainBase base = chat_main_base(m_data, m_git, folder, sid);
  const std::vector<records::Version> versions = store::load_project_note(m_data, folder);
  bool ask = false;
  // Outside git any note is enough, however old. Inside git a chat without a base commit is not
  // asked, since its answer could not be tied to one.
  if (!base.in_git)
    ask = versions.empty();
  else if (base.commit)
    ask = versions.empty() || !versions.back().commit || *versions.back().commit != *base.commit;
  if (!ask) return std::nullopt;
  // Set only when a request really goes out; save_project_note reads it to tell an answer from a
  // line the agent wrote unasked.
  m_asked.set(sid, true);
  if (versions.empty()) return std::string(kNoNoteRequest);
  return old_note_request(versions.back().text);
}

void ProjectNotes::save_project_note(std::string_view folder, std::string_view sid, std::string_view note) {
  // Read before it is cleared, so one request covers one answer; a second note from the same chat
  // counts as unasked.
  const bool asked = m_asked.contains(sid);
  m_asked.set(sid, false);
  const MainBase base = chat_main_base(m_data, m_git, folder, sid);
  std::optional<std::string> commit;
  if (base.in_git) {
    // An answer belongs to the commit the chat was asked about, even if the main branch has moved
    // on since. An unasked note gets the main branch's present commit.
    if (asked)
      commit = base.commit;
    else if (const auto top = workspace::repo_toplevel(m_git, std::filesystem::path(folder)))
      commit = main_branch_commit(m_git, *top);
  }
  std::string text(base::trim(note));
  // The old text is saved again rather than skipped, so that the newest version carries the new
  // commit and project_note_request stops asking chats that start from it.
  if (says_unchanged(text)) {
    const std::vector<records::Version> versions = store::load_project_note(m_data, folder);
    if (versions.empty()) return;
    text = versions.back().text;
  }
  store::add_project_note_version(m_data, folder, text, std::move(commit), std::string(sid));
}

}  // namespace lumo::chains
