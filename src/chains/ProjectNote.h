// Where a project note stands in the project's history: the main-branch commit a chat works
// from, the save of a project read's summary or an agent's LUMO-PROJECT line as a note version
// tied to that commit, the one-time request that asks an agent for the note, and the version a
// chat's voice is told about.
#pragma once

#include "base/LockedTextSet.h"
#include "platform/Forward.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::chains {

// The commit the repository's default branch points at: "origin/<branch>" first, then the branch
// itself; none when git knows neither.
std::optional<std::string> main_branch_commit(const workspace::GitRunner& git, const std::filesystem::path& top);

struct MainBase {
  bool in_git = false;
  std::optional<std::string> commit;  // the chat's workspace's start on the default branch
  bool operator==(const MainBase&) const = default;
};

// Whether the project is a git repository and, for a chat whose own workspace was made from the
// default branch, the commit it was made at. Git failures count as no repository.
MainBase chat_main_base(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                        std::string_view sid);

// Saves a project read's summary as a new note version written by the chat, at the chat's base
// commit, else at the main branch's commit (none outside git).
void save_read_note(const platform::DataFolder& data, const workspace::GitRunner& git, std::string_view folder,
                    std::string_view sid, std::string_view summary);

// The note as the chat knew it when it started: from the newest version back, the first saved
// at or before the chat's creation or written by the chat itself; the newest when none is (and
// every version counts as old enough when the chat can't be loaded). None when the project has
// no note or the chosen text is blank.
std::optional<std::string> project_note_for_voice(const platform::DataFolder& data, std::string_view folder,
                                                  std::string_view sid);

// The request for a note and the agents' answers. The chats asked are remembered (in memory only)
// until their answer comes, so that the answer is tied to the commit the chat was asked about.
class ProjectNotes {
 public:
  // Both must outlive this.
  ProjectNotes(const platform::DataFolder& data, const workspace::GitRunner& git) : m_data(data), m_git(git) {}

  // The one-time request to add to the chat's next request: outside git only while the project
  // has no note; inside git only for a chat with a known base commit on the default branch, when
  // the newest note is missing or describes another commit. None otherwise.
  std::optional<std::string> project_note_request(std::string_view folder, std::string_view sid);
  // Saves the agent's LUMO-PROJECT answer as a version: "unchanged" (any case, trailing full stops
  // left out) repeats the newest text at the new commit and saves nothing when there is no note.
  void save_project_note(std::string_view folder, std::string_view sid, std::string_view note);

 private:
  const platform::DataFolder& m_data;
  const workspace::GitRunner& m_git;
  base::LockedTextSet m_asked;
};

}  // namespace lumo::chains
