#include "platform/DataFolder.h"

#include "base/Assert.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/EntryStatus.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"
#include "platform/FileTree.h"
#include "platform/Home.h"
#include "platform/JsonFile.h"
#include "platform/ProjectKey.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumo::platform {

using nlohmann::ordered_json;

namespace {

// Past this many spellings the remembered folders are forgotten at once: the projects a user
// works in are far fewer, and a caller naming many folders must not grow the table without end.
constexpr std::size_t kRememberedProjects = 512;

bool is_plain_folder_entry(const std::filesystem::path& path, bool private_to_me) {
  auto status = entry_status_no_follow(path);
  if (!status || status->kind != FileKind::Folder) return false;
  return !private_to_me || (status->owned_by_me() && status->mode == 0700);
}

}  // namespace

struct DataFolder::ProjectDirs {
  // A project's data folder as found, with what must hold for it to be used again.
  struct Found {
    std::filesystem::path folder;
    // The project folder the spelling named then: another folder behind the same spelling (a
    // link pointed elsewhere, a folder replaced) has another canonical path, so another data
    // folder.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // Whether it may be used again: the same project folder, and the folders the full lookup
    // makes still there as it left them. A link in place of "req" or "screenshots", though the
    // full lookup accepts one to a folder of the user's, goes the long way each time.
    bool same_project(const std::optional<PathStamp>& project) const {
      return project && project->exists && project->device == device && project->inode == inode;
    }
    bool holds(const std::optional<PathStamp>& project) const {
      if (!same_project(project)) return false;
      return is_plain_folder_entry(folder / "req", /*private_to_me=*/true) &&
             is_plain_folder_entry(folder / "screenshots", /*private_to_me=*/false);
    }
  };

  std::mutex mutex;
  std::unordered_map<std::string, Found> found;
  std::atomic<std::uint64_t> lookups{0};

  // Hands `use` the remembered data folder of `project_folder` (under the lock) while the
  // spelling still names the folder it was found for; false when there is none to use. A follower
  // of a chat comes here after every line: the spelling is copied once, and no path is built.
  template <class Use>
  bool use_remembered(std::string_view project_folder, Use&& use) {
    const std::string spelling(project_folder);
    const std::optional<PathStamp> stamp = path_stamp(spelling.c_str());
    std::lock_guard guard(mutex);
    auto it = found.find(spelling);
    if (it == found.end() || !it->second.same_project(stamp)) return false;
    lookups.fetch_add(1, std::memory_order_relaxed);
    use(it->second.folder);
    return true;
  }
};

DataFolder::DataFolder(std::optional<std::filesystem::path> home, base::Clock& clock, base::Logger& log)
    : m_home(std::move(home)), m_clock(clock), m_log(log),
      m_project_dirs(std::make_shared<ProjectDirs>()),
      m_kept_files(std::make_shared<KeptFiles>()) {}

DataFolder DataFolder::of_current_user(base::Clock& clock, base::Logger& log) {
  return DataFolder(home_dir(), clock, log);
}

std::optional<std::filesystem::path> DataFolder::root() const {
  if (!m_home) return std::nullopt;
  return *m_home / ".lumo";
}

Result<void> DataFolder::secure_root() const {
  auto folder = root();
  if (!folder) return {};
  return secure_private_folder(*folder);
}

Result<void> DataFolder::secure_requests_folder(std::string_view project_folder) const {
  auto base = root();
  if (!base) return {};
  auto canonical = canonical_path(std::filesystem::path(project_folder));
  if (!canonical) return {};
  const auto req = *base / "projects" / project_data_key(canonical->string()) / "req";
  std::error_code ec;
  if (!path_exists(req) && !std::filesystem::is_symlink(req, ec)) return {};
  return secure_private_folder(req);
}

std::optional<std::filesystem::path> DataFolder::subfolder(std::string_view name) const {
  auto folder = root();
  if (!folder) return std::nullopt;
  auto path = *folder / std::string(name);
  if (!create_dirs(path, DirAccess::Private)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> DataFolder::config_file_path() const {
  auto folder = root();
  if (!folder || !create_dirs(*folder, DirAccess::Private)) return std::nullopt;
  return *folder / "config.json";
}

ordered_json DataFolder::read_config() const {
  auto path = config_file_path();
  if (!path) return ordered_json::object();
  auto value = read_json_file(*path, JsonShape::Object, m_clock, m_log);
  if (!value || !*value) return ordered_json::object();
  return std::move(**value);
}

Result<ordered_json> DataFolder::read_config_strict() const {
  auto path = config_file_path();
  if (!path) return Error("no home folder");
  auto text = read_file_retry(*path, m_clock);
  if (!text) {
    if (text.error().kind() == base::ErrorKind::NotFound) return ordered_json::object();
    return text.error().with_message("the config file couldn't be read (" + text.error().message() + ")");
  }
  if (base::is_blank(*text)) return Error("the config file is empty");
  auto config = base::parse_json(*text);
  if (!config)
    return config.error().with_message("the config file isn't whole (" + config.error().message() + ")");
  if (!config->is_object()) return Error("the config file isn't whole (it holds no JSON object)");
  return std::move(*config);
}

Result<void> DataFolder::write_config_value(std::string_view key, const ordered_json& value) const {
  return write_config_values(ordered_json{{std::string(key), value}});
}

Result<void> DataFolder::write_config_values(const ordered_json& values) const {
  LUMO_ASSERT(values.is_object(), "the settings to write are an object of keys");
  auto path = config_file_path();
  if (!path) return Error("no home folder");
  return update_json_file(
      *path, JsonShape::Object,
      [&](ordered_json& config) -> Result<void> {
        for (const auto& [key, value] : values.items()) config[key] = value;
        return {};
      },
      m_clock, m_log);
}

Result<void> DataFolder::remove_config_keys(std::span<const std::string_view> keys) const {
  auto path = config_file_path();
  if (!path) return Error("no home folder");
  return update_json_file(
      *path, JsonShape::Object,
      [&](ordered_json& config) -> Result<void> {
        for (std::string_view key : keys)
          config.erase(std::string(key));
        return {};
      },
      m_clock, m_log);
}

std::optional<std::filesystem::path> DataFolder::project_data_dir(std::string_view project_folder) const {
  auto base = root();
  if (!base) return std::nullopt;
  m_project_dirs->lookups.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path project{std::string(project_folder)};
  // Taken before the lookup, so a folder replaced during it is not remembered as the old one.
  const std::optional<PathStamp> stamp = path_stamp(project);
  const std::string spelling(project_folder);
  std::optional<ProjectDirs::Found> remembered;
  {
    std::lock_guard guard(m_project_dirs->mutex);
    if (auto it = m_project_dirs->found.find(spelling); it != m_project_dirs->found.end())
      remembered = it->second;
  }
  // Checked outside the lock, which only ever guards the table.
  if (remembered) {
    if (remembered->holds(stamp)) return std::move(remembered->folder);
    std::lock_guard guard(m_project_dirs->mutex);
    m_project_dirs->found.erase(spelling);
  }
  auto canonical = canonical_path(project);
  if (!canonical) return std::nullopt;
  auto folder = *base / "projects" / project_data_key(canonical->string());
  if (!create_dirs(*base, DirAccess::Private)) return std::nullopt;
  // Helper tools drop their requests in "req": a folder others could write to would let them
  // speak for an agent, so none but the user's own private folder is used.
  if (!create_dirs(folder / "req", DirAccess::Private) || !secure_private_folder(folder / "req")) return std::nullopt;
  if (!create_dirs(folder / "screenshots")) return std::nullopt;
  if (stamp && stamp->exists) {
    std::lock_guard guard(m_project_dirs->mutex);
    if (m_project_dirs->found.size() >= kRememberedProjects) m_project_dirs->found.clear();
    m_project_dirs->found.insert_or_assign(spelling, ProjectDirs::Found{folder, stamp->device, stamp->inode});
  }
  return folder;
}

std::optional<ProjectDir> DataFolder::resolve_project(std::string_view project_folder) const {
  auto folder = project_data_dir(project_folder);
  if (!folder) return std::nullopt;
  return ProjectDir(*this, project_folder, std::move(*folder));
}

std::optional<ProjectDir> DataFolder::resolve_project_to_read(std::string_view project_folder) const {
  if (!m_home) return std::nullopt;
  std::optional<ProjectDir> project;
  if (m_project_dirs->use_remembered(project_folder, [&](const std::filesystem::path& folder) {
        project.emplace(*this, project_folder, folder);
      }))
    return project;
  return resolve_project(project_folder);
}

std::optional<std::string> DataFolder::project_path_to_read(std::string_view project_folder) const {
  if (!m_home) return std::nullopt;
  std::optional<std::string> text;
  if (m_project_dirs->use_remembered(project_folder,
                                     [&](const std::filesystem::path& folder) { text = folder.native(); }))
    return text;
  auto project = resolve_project(project_folder);
  if (!project) return std::nullopt;
  return project->path().native();
}

std::uint64_t DataFolder::project_lookups() const {
  return m_project_dirs->lookups.load(std::memory_order_relaxed);
}

std::optional<std::string> DataFolder::read_project_tasks(std::string_view project_folder) const {
  auto folder = project_data_dir(project_folder);
  if (!folder) return std::nullopt;
  auto text = read_file_retry(*folder / "tasks.json", m_clock);
  if (!text || base::is_blank(*text)) return std::nullopt;
  return std::move(*text);
}

std::vector<ordered_json> DataFolder::project_transcript_lines(std::string_view project_folder) const {
  auto folder = project_data_dir(project_folder);
  if (!folder) return {};
  // Read as bytes: a byte that is not UTF-8 costs only its own line's text, not the file.
  auto bytes = read_bytes_retry(*folder / "transcript.jsonl", m_clock);
  if (!bytes) return {};
  return base::parse_json_lines(*bytes);
}

}  // namespace lumo::platform
