// The project note's file "project-note.json" in the project's data folder: its versions as they
// read (with the older "briefing.txt" standing in while the file is missing or broken), and a new
// version appended by the agents' saves.
#pragma once

#include "platform/Forward.h"
#include "records/ProjectNote.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// Oldest first; empty when the project has no data folder or neither file gives a version.
std::vector<records::Version> load_project_note(const platform::DataFolder& data, std::string_view folder);

// Appends the trimmed text as a version saved now (the newest 20 kept); a blank text saves
// nothing. A broken file is set aside and replaced by the versions that still read plus the new
// one. Failures are logged and otherwise dropped.
void add_project_note_version(const platform::DataFolder& data, std::string_view folder, std::string_view text,
                              std::optional<std::string> commit, std::string by);

}  // namespace lumo::store
