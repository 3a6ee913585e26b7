/*
 * Carries out the user's own file changes in a workspace and keeps the notes that tell the agent
 * about them. A command first asks whether an agent is working, then loads the workspace's record
 * and hands over to the matching file operation. That operation resolves the path, makes its
 * checks, changes the disk and records a note as its last step, so a change that failed leaves
 * none. The notes wait in a table shared under a mutex until they are taken out as one paragraph.
 */
#include "workspace/UserEdits.h"

#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/PathText.h"
#include "platform/SystemKind.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/detail/FileBytes.h"

#include <system_error>

namespace lumo::workspace {

namespace {

constexpr std::string_view kAgentWorking =
    "The agent is working in this workspace \u2014 try again when it's done.";

}  // namespace

void UserEditTable::record_user_file_edit(std::string_view folder, std::string note) {
  std::lock_guard guard(m_lock);
  // The folder's text is the key, so another spelling of the same folder would open a separate
  // entry; the operations below pass the record's `directory` as it stands. The transparent
  // comparator lets the lookup use the view, and a string is made only for a new entry.
  auto entry = m_notes.find(folder);
  if (entry == m_notes.end()) entry = m_notes.emplace(std::string(folder), std::set<std::string>()).first;
  entry->second.insert(std::move(note));
}

std::optional<std::string> UserEditTable::user_file_changes_note(std::string_view folder) {
  std::set<std::string> notes;
  {
    // The notes are moved out and their entry erased under one lock, so each note is handed out
    // once and an edit recorded afterwards starts a new entry for a later turn. The text is built
    // after the lock is released.
    std::lock_guard guard(m_lock);
    auto entry = m_notes.find(folder);
    if (entry == m_notes.end()) return std::nullopt;
    notes = std::move(entry->second);
    m_notes.erase(entry);
  }
  if (notes.empty()) return std::nullopt;
  std::string text = "[Lumo] Since your last turn the user changed files themselves in Lumo: ";
  bool first = true;
  for (const std::string& note : notes) {
    if (!first) text += "; ";
    text += note;
    first = false;
  }
  text += ". Keep their changes; read a file again before you change it.";
  return text;
}

bool is_workspace_folder_itself(const std::filesystem::path& canonical_folder,
                                const std::filesystem::path& path) {
  // Two paths that each lie within the other are the same folder; one direction alone would also
  // accept everything inside the workspace.
  auto same = [&](const std::filesystem::path& p) {
    return platform::path_is_within(p, canonical_folder) && platform::path_is_within(canonical_folder, p);
  };
  if (same(path)) return true;
  std::error_code ec;
  // Resolving catches a link inside the workspace that leads back to its root. It fails for a path
  // that doesn't exist, such as the new name in a rename, and the answer is then no.
  auto resolved = std::filesystem::canonical(path, ec);
  return !ec && same(resolved);
}

Result<void> create_workspace_folder(UserEditTable& edits, const records::Workspace& workspace,
                                     std::string_view path) {
  const auto target = TRY(editable_workspace_path(workspace.directory, path));
  if (platform::path_exists(target))
    return Error(std::string(path) + " already exists", base::ErrorKind::AlreadyExists);
  // Checked after the existence test, so a folder that is already there is reported to the user
  // instead of being noted as created.
  if (auto made = platform::create_dirs(target); !made)
    return made.error().with_message(std::string(path) + ": " + detail::system_text(made.error()));
  edits.record_user_file_edit(workspace.directory, "created the folder " + std::string(path));
  return {};
}

Result<void> create_workspace_file(UserEditTable& edits, const records::Workspace& workspace,
                                   std::string_view path) {
  const auto target = TRY(editable_workspace_path(workspace.directory, path));
  if (platform::path_exists(target))
    return Error(std::string(path) + " already exists", base::ErrorKind::AlreadyExists);
  // The parents come first because creating a file doesn't make its folders. Those made here stay
  // even if the file itself then fails.
  if (auto made = platform::create_dirs(target.parent_path()); !made)
    return made.error().with_message(detail::system_text(made.error()));
  auto file = platform::create_exclusive(target, platform::WriteAccess::Shared);
  if (!file) return file.error().with_message(std::string(path) + ": " + detail::system_text(file.error()));
  // Nothing is written, so closing at once leaves an empty file. A failed close is reported as an
  // error and skips the note, although the file may already be on disk.
  if (auto closed = file->close(target.string()); !closed)
    return closed.error().with_message(std::string(path) + ": " + detail::system_text(closed.error()));
  edits.record_user_file_edit(workspace.directory, "created " + std::string(path));
  return {};
}

Result<void> trash_workspace_file(const UserEditContext& context, const records::Workspace& workspace,
                                  std::string_view path) {
  const auto target = TRY(editable_workspace_path(workspace.directory, path));
  if (!platform::path_exists(target)) return Error(std::string(path) + " doesn't exist");
  const auto folder = TRY(canonical_workspace_folder(workspace.directory));
  // This has to come before the move, which would otherwise take the whole workspace to the bin
  // when the path leads to its root.
  if (is_workspace_folder_itself(folder, target))
    return Error("the workspace folder itself can't be deleted here");
  // A refusal from the bin returns from here unchanged, before the note is recorded.
  TRY(context.needs.move_to_bin(target));
  context.edits.record_user_file_edit(workspace.directory, "deleted " + std::string(path) + " (moved to " +
                                                               std::string(platform::bin_name()) + ")");
  return {};
}

Result<void> rename_workspace_file(const UserEditContext& context, const records::Workspace& workspace,
                                   std::string_view from, std::string_view to) {
  const auto source = TRY(editable_workspace_path(workspace.directory, from));
  // Both names pass the same path check, so neither end of the rename can be one that an edit at
  // that path would be refused.
  const auto target = TRY(editable_workspace_path(workspace.directory, to));
  if (!platform::path_exists(source)) return Error(std::string(from) + " doesn't exist");
  const auto folder = TRY(canonical_workspace_folder(workspace.directory));
  // Tested before the target's existence, so a target that is the workspace folder gets this
  // message and not "already exists".
  if (is_workspace_folder_itself(folder, source) || is_workspace_folder_itself(folder, target))
    return Error("the workspace folder itself can't be renamed here");
  if (platform::path_exists(target)) return Error(std::string(to) + " already exists");
  if (auto made = platform::create_dirs(target.parent_path()); !made)
    return made.error().with_message(detail::system_text(made.error()));
  // Never replaces: something that appeared at the target meanwhile stays.
  if (auto renamed = platform::rename_no_replace(source, target); !renamed) {
    // The target can appear between the check above and the rename; giving the same text here
    // means the user sees one message for both cases.
    if (renamed.error().kind() == base::ErrorKind::AlreadyExists)
      return Error(std::string(to) + " already exists");
    return renamed.error().with_message("rename " + std::string(from) + ": " +
                                        detail::system_text(renamed.error()));
  }
  context.edits.record_user_file_edit(workspace.directory,
                                      "renamed " + std::string(from) + " \u2192 " + std::string(to));
  return {};
}

std::optional<Error> agent_working_refusal(const UserEditContext& context, std::string_view project_folder,
                                           std::string_view workspace_id) {
  // The three commands below call this before they load the workspace's record, so a busy
  // workspace is refused even when its id has no record.
  if (context.needs.has_running_chat(project_folder, workspace_id)) return Error(std::string(kAgentWorking));
  return std::nullopt;
}

Result<void> create_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                    std::string_view workspace_id, std::string_view path, bool is_folder) {
  if (auto busy = agent_working_refusal(context, project_folder, workspace_id)) return *busy;
  const auto workspace = TRY(find_workspace(context.git, context.data, project_folder, workspace_id));
  // Both operations take just the table of notes, as creating needs neither the bin nor the
  // running-chat question, which is already answered by now.
  return is_folder ? create_workspace_folder(context.edits, workspace, path)
                   : create_workspace_file(context.edits, workspace, path);
}

Result<void> trash_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                   std::string_view workspace_id, std::string_view path) {
  if (auto busy = agent_working_refusal(context, project_folder, workspace_id)) return *busy;
  const auto workspace = TRY(find_workspace(context.git, context.data, project_folder, workspace_id));
  return trash_workspace_file(context, workspace, path);
}

Result<void> rename_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                    std::string_view workspace_id, std::string_view from,
                                    std::string_view to) {
  if (auto busy = agent_working_refusal(context, project_folder, workspace_id)) return *busy;
  const auto workspace = TRY(find_workspace(context.git, context.data, project_folder, workspace_id));
  return rename_workspace_file(context, workspace, from, to);
}

}  // namespace lumo::workspace
