// The project note: a short text on what a project is, given by the agents, kept with its recent
// versions in "project-note.json" in the project's data folder (newest last, at most 20), with the
// older single-text "briefing.txt" as the fallback.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct Version {
  std::string text;                   // trimmed, never empty as written
  std::optional<std::string> commit;  // the project's commit the note was taken at
  std::uint64_t at = 0;               // Unix ms; 0 for a version taken over from "briefing.txt"
  std::optional<std::string> by;      // the chat whose turn gave the note

  bool operator==(const Version&) const = default;
};

struct Note {
  std::vector<Version> versions;  // oldest first

  bool operator==(const Note&) const = default;
};

inline constexpr std::size_t kMaxNoteVersions = 20;

Result<Note> parse_project_note_json(std::string_view text);
// Indented; "commit" and "by" written as null when absent.
std::string write_project_note_json(const Note& note);

// The versions of a project from its two files' texts (nullopt: the file is missing or
// unreadable): the note file's when it reads, else the trimmed briefing text as the one version,
// else none.
std::vector<Version> project_note_versions(std::optional<std::string_view> note_text,
                                           std::optional<std::string_view> briefing_text);
// `versions` with a new version appended and only the newest kMaxNoteVersions kept; nullopt when
// the trimmed text is empty (nothing is added and nothing written).
std::optional<std::vector<Version>> with_note_version(std::vector<Version> versions, std::string_view text,
                                                      std::optional<std::string> commit, std::uint64_t at,
                                                      std::string by);

}  // namespace lumo::records
