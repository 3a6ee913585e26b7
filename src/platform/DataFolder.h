// The application's data folder ".lumo" in the user's home: the settings file "config.json" and
// one data folder per project. Every read goes to the disk, so changes made by another process or
// by hand are seen at once; only where a project's data folder is (a canonical path and a hash)
// is remembered, and checked against the disk on every use.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/ProjectDir.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

class KeptFiles;

// The largest helper request the app takes from the "req" folder. A permission request carries
// the tool call's whole input (the content of a file an agent writes, for one), which reaches
// lumo-helper's MCP server as one message of up to 16 MiB; the limit leaves room for that input
// and the request's own members. The helper refuses to write a larger one.
inline constexpr std::size_t kMaxRequestBytes = 17 * 1024 * 1024;

class DataFolder {
 public:
  // `home` is the user's home folder; without one nothing is read or stored.
  explicit DataFolder(std::optional<std::filesystem::path> home, base::Clock& clock, base::Logger& log);
  // The data folder of the user running this process (home_dir()).
  static DataFolder of_current_user(base::Clock& clock, base::Logger& log);

  const std::optional<std::filesystem::path>& home() const { return m_home; }
  base::Clock& clock() const { return m_clock; }
  base::Logger& log() const { return m_log; }

  // "<home>/.lumo"; nothing is created.
  std::optional<std::filesystem::path> root() const;
  // Makes the data folder the user's alone, once at start: creates it (0700, like every folder
  // created on the way) when missing, and sets an existing one to 0700, since a helper of an
  // older version may have made it open to all; a link in its place is followed and its folder
  // treated the same. Another user's folder (or a link to one) is refused (PermissionDenied):
  // Lumo must not start on it. Without a home folder nothing happens.
  Result<void> secure_root() const;
  // The same check of the project's "req" folder, where helper tools leave their requests; a
  // refused folder is never used (project_data_dir gives none).
  Result<void> secure_requests_folder(std::string_view project_folder) const;
  // "<home>/.lumo/<name>", created with the data folder when missing (only the user may enter
  // either); nullopt without a home folder or when it can't be made.
  std::optional<std::filesystem::path> subfolder(std::string_view name) const;
  // Creates the data folder (only the user may enter it) and gives the path of "config.json" in it.
  std::optional<std::filesystem::path> config_file_path() const;

  // The settings object; empty when there is no home or no readable settings file. A settings
  // file that exists but is not a JSON object is set aside (see JsonFile.h).
  nlohmann::ordered_json read_config() const;
  // The same, telling a broken file from a missing one: "no home folder", "the config file
  // couldn't be read (...)", "the config file is empty", "the config file isn't whole (...)".
  Result<nlohmann::ordered_json> read_config_strict() const;
  // Sets one key (an existing key keeps its place, a new one goes to the end) under the file's
  // lock, so writers of other keys, in this process or another, keep their change.
  Result<void> write_config_value(std::string_view key, const nlohmann::ordered_json& value) const;
  // Sets every member of the object `values` the same way, in one rewrite: a change that spans
  // keys is never seen (or left by a quit) half made.
  Result<void> write_config_values(const nlohmann::ordered_json& values) const;
  // Removes the keys the same way, in one rewrite; a file without any of them is not rewritten.
  Result<void> remove_config_keys(std::span<const std::string_view> keys) const;

  // "<home>/.lumo/projects/<project_data_key>" for an existing project folder, with its "req"
  // and "screenshots" folders created; nullopt when the folder does not exist or nothing can be
  // created. The folder found is remembered for the spelling `project_folder`, and used again
  // while the project folder is the same folder and "req" and "screenshots" are still there as
  // they were left (a private folder of the user's); otherwise it is found and made anew, so a
  // removed data folder comes back at the next call as it always has. Safe from any thread.
  std::optional<std::filesystem::path> project_data_dir(std::string_view project_folder) const;
  // The same folder as a value for one operation to hand to each store call it makes (see
  // ProjectDir.h); nullopt as for project_data_dir.
  std::optional<ProjectDir> resolve_project(std::string_view project_folder) const;
  // The same for a caller that only reads files already in the project's data folder (a chat's
  // transcript followed after every line): a remembered folder is used again while the project
  // folder is the same folder, without looking at "req" and "screenshots", which a reader uses
  // neither of (a data folder removed meanwhile only makes its read find nothing). Otherwise as
  // resolve_project.
  std::optional<ProjectDir> resolve_project_to_read(std::string_view project_folder) const;
  // The folder resolve_project_to_read finds, as text: for a reader that opens one file of it and
  // so needs no path made of it.
  std::optional<std::string> project_path_to_read(std::string_view project_folder) const;
  // How many times a project's data folder was looked up through this data folder or its copies:
  // what a multi-step operation costs in lookups, for its tests.
  std::uint64_t project_lookups() const;
  // The project-level task list text; nullopt when missing, unreadable or blank.
  std::optional<std::string> read_project_tasks(std::string_view project_folder) const;
  // The project-level transcript, line by line: bytes that are not UTF-8 are read as U+FFFD, and
  // lines that do not parse are skipped.
  std::vector<nlohmann::ordered_json> project_transcript_lines(std::string_view project_folder) const;
  // The files kept open for the readers that come back to one after every line it gains (see
  // FileRange.h); shared by copies.
  KeptFiles& kept_files() const { return *m_kept_files; }

 private:
  struct ProjectDirs;

  std::optional<std::filesystem::path> m_home;
  base::Clock& m_clock;
  base::Logger& m_log;
  // Shared by copies, which name the same home.
  std::shared_ptr<ProjectDirs> m_project_dirs;
  std::shared_ptr<KeptFiles> m_kept_files;
};

}  // namespace lumo::platform
