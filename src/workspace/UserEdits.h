// The user's own changes to a workspace's files, made in the windows: creating, renaming, moving
// to the bin and (FileSave.h) saving. None is made while an agent works in the workspace. Each
// change that succeeds leaves a short note in the process's table of user edits, by workspace
// folder, and the next agent turn in that folder takes the notes as one paragraph of its request,
// so that the agent reads those files again before it touches them.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/Forward.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::workspace {

// The process's notes of the user's edits, in memory only; one is made at start-up and shared.
class UserEditTable {
 public:
  // Adds a note for the workspace folder (the record's `directory`, compared exactly); a note
  // that is there already is not added again.
  void record_user_file_edit(std::string_view folder, std::string note);
  // Takes the folder's notes out, whatever they are, and gives the note for the next turn, or none
  // when there were none: "[Lumo] Since your last turn the user changed files themselves in Lumo:
  // <notes in byte order, joined with "; ">. Keep their changes; read a file again before you
  // change it."
  std::optional<std::string> user_file_changes_note(std::string_view folder);

 private:
  std::mutex m_lock;
  std::map<std::string, std::set<std::string>, std::less<>> m_notes;
};

// What the user's edits ask of the turns and the desktop.
class UserEditNeeds {
 public:
  virtual ~UserEditNeeds() = default;
  // Whether an agent of the project's workspace (its id; "main" for the chats without a workspace
  // of their own) is working now.
  virtual bool has_running_chat(std::string_view project_folder, std::string_view workspace_id) const = 0;
  // Moves an item to the bin, never deleting it for good; its refusal is shown as it is.
  virtual Result<void> move_to_bin(const std::filesystem::path& path) = 0;
};

// What the user's edits need from the rest of the program.
struct UserEditContext {
  const platform::DataFolder& data;
  const GitRunner& git;  // loads the workspace's record (WorkspaceRecords.h)
  UserEditTable& edits;
  UserEditNeeds& needs;
};

// The folder `path` names is the workspace folder itself: the same path, or the same once the
// path is resolved with its links.
bool is_workspace_folder_itself(const std::filesystem::path& canonical_folder,
                                const std::filesystem::path& path);

// A new empty folder or file at `path`, with its missing parents; note "created the folder
// <path>" or "created <path>". Errors: the refusals of editable_workspace_path, "<path> already
// exists", "<path>: <reason>", or the reason alone when the parents can't be made.
Result<void> create_workspace_folder(UserEditTable& edits, const records::Workspace& workspace,
                                     std::string_view path);
Result<void> create_workspace_file(UserEditTable& edits, const records::Workspace& workspace,
                                   std::string_view path);

// Moves the item to the bin; note "deleted <path> (moved to <the bin>)". Errors: the refusals of
// editable_workspace_path, "<path> doesn't exist", "workspace folder: <reason>", "the workspace folder
// itself can't be deleted here", and the bin's own.
Result<void> trash_workspace_file(const UserEditContext& context, const records::Workspace& workspace,
                                  std::string_view path);
// Renames or moves an item within the workspace, making the target's missing folders; never
// replaces anything. Note "renamed <from> → <to>". Errors: the refusals of
// editable_workspace_path, "<from> doesn't exist", "workspace folder: <reason>", "the workspace
// folder itself can't be renamed here", "<to> already exists", the reason alone when the folders
// can't be made, "rename <from>: <reason>".
Result<void> rename_workspace_file(const UserEditContext& context, const records::Workspace& workspace,
                                   std::string_view from, std::string_view to);

// The commands' forms: refused with "The agent is working in this workspace — try again when
// it's done." while an agent works there (nothing else is looked at), "no such workspace" without
// its record; otherwise the operation above.
Result<void> create_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                    std::string_view workspace_id, std::string_view path, bool is_folder);
Result<void> trash_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                   std::string_view workspace_id, std::string_view path);
Result<void> rename_workspace_entry(const UserEditContext& context, std::string_view project_folder,
                                    std::string_view workspace_id, std::string_view from,
                                    std::string_view to);

// The refusal while an agent works in the workspace; nullopt when none does.
std::optional<Error> agent_working_refusal(const UserEditContext& context, std::string_view project_folder,
                                           std::string_view workspace_id);

}  // namespace lumo::workspace
