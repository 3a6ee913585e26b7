// Where a project note stands in the project's history: the main-branch commit a chat works
// from, the save of a project read's summary as a note version tied to that commit, and the
// version a chat's voice is told about.
#pragma once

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

}  // namespace lumo::chains
