/*
 * Reads and writes a project's note, picks its versions from the note or the older briefing, and
 * appends new versions up to a limit. The functions work on texts and lists alone; loading and
 * saving the files is the caller's part. A new version is normally added to the list
 * project_note_versions gives, then wrapped in a Note and written.
 */
#include "records/ProjectNote.h"

#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

namespace lumo::records {

template <>
struct RecordKeys<Version> {
  static constexpr std::string_view name = "Version";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("text", &Version::text), key("commit", &Version::commit),
                      required("at", &Version::at), key("by", &Version::by));
};

template <>
struct RecordKeys<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(required("versions", &Note::versions));
};

Result<Note> parse_project_note_json(std::string_view text) {
  return read_json<Note>(text);
}

std::string write_project_note_json(const Note& note) {
  return to_json_text(note, JsonStyle::Pretty);
}

std::vector<Version> project_note_versions(std::optional<std::string_view> note_text,
                                           std::optional<std::string_view> briefing_text) {
  if (note_text) {
    // A note that reads with an empty list is returned as it is; the briefing is used only when
    // the note is absent or refused.
    if (auto note = parse_project_note_json(*note_text)) return std::move(note->versions);
  }
  if (briefing_text) {
    auto text = base::trim(*briefing_text);
    // Time 0 marks the version as taken from the briefing.
    if (!text.empty()) return {Version{std::string(text), std::nullopt, 0, std::nullopt}};
  }
  return {};
}

std::optional<std::vector<Version>> with_note_version(std::vector<Version> versions, std::string_view text,
                                                      std::optional<std::string> commit, std::uint64_t at,
                                                      std::string by) {
  auto trimmed = base::trim(text);
  if (trimmed.empty()) return std::nullopt;
  versions.push_back({std::string(trimmed), std::move(commit), at, std::move(by)});
  // With 21 versions the end minus 20 is the second one, so just the oldest goes. The size check
  // keeps that subtraction inside the list.
  if (versions.size() > kMaxNoteVersions)
    versions.erase(versions.begin(), versions.end() - static_cast<std::ptrdiff_t>(kMaxNoteVersions));
  return versions;
}

}  // namespace lumo::records
