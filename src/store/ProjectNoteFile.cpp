/*
 * Loads a project's note versions and appends new ones, both within the project's data folder.
 * Loading hands the texts of the note file and the older briefing to one function that turns them
 * into versions. Saving goes through the shared record-file update, which gets the parser, the
 * writer, a fallback and the change to make. Nothing is cached, so each call reads the files
 * again.
 */
#include "store/ProjectNoteFile.h"

#include "platform/DataFolder.h"
#include "store/detail/RecordFile.h"

namespace lumo::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoteFile = "project-note.json";
constexpr std::string_view kBriefingFile = "briefing.txt";

// Every read error becomes nullopt, so callers treat an unreadable file just like a missing one.
std::optional<std::string> read_text(const fs::path& path, base::Clock& clock) {
  auto text = platform::read_file_retry(path, clock);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::vector<records::Version> load_project_note(const platform::DataFolder& data, std::string_view folder) {
  const auto project = data.project_data_dir(folder);
  if (!project) return {};
  const auto note = read_text(*project / kNoteFile, data.clock());
  const auto briefing = read_text(*project / kBriefingFile, data.clock());
  return records::project_note_versions(note ? std::optional<std::string_view>(*note) : std::nullopt,
                                        briefing ? std::optional<std::string_view>(*briefing) : std::nullopt);
}

void add_project_note_version(const platform::DataFolder& data, std::string_view folder, std::string_view text,
                              std::optional<std::string> commit, std::string by) {
  const auto project = data.project_data_dir(folder);
  // Both cases end here without a log line and before any file is read.
  if (!project || base::is_blank(text)) return;
  // What a missing or broken note file stands for: the briefing's one version, if any.
  const auto briefing = read_text(*project / kBriefingFile, data.clock());
  // Passing no note text leaves the briefing as the only source of versions.
  records::Note fallback{records::project_note_versions(
      std::nullopt, briefing ? std::optional<std::string_view>(*briefing) : std::nullopt)};
  // Taken before the update starts, so the version carries the time of the save call.
  const std::uint64_t now = data.clock().now_unix_ms();
  auto written = detail::update_record_file(
      *project / kNoteFile, std::move(fallback), records::parse_project_note_json, records::write_project_note_json,
      [&](records::Note& note) {
        // The old versions are moved out here, so when no new list comes back `note` no longer
        // holds them and must not be used after the false.
        auto versions = records::with_note_version(std::move(note.versions), text, std::move(commit), now, by);
        if (!versions) return false;
        note.versions = std::move(*versions);
        return true;
      },
      data.clock(), data.log());
  if (!written) data.log().line("[lumo] project note: " + written.error().message());
}

}  // namespace lumo::store
