#include "platform/DataFolder.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/Home.h"
#include "platform/JsonFile.h"
#include "platform/ProjectKey.h"

#include <nlohmann/json.hpp>

namespace lumo::platform {

using nlohmann::ordered_json;

DataFolder::DataFolder(std::optional<std::filesystem::path> home, base::Clock& clock, base::Logger& log)
    : m_home(std::move(home)), m_clock(clock), m_log(log) {}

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
    return Error("the config file couldn't be read (" + text.error().message() + ")");
  }
  if (base::is_blank(*text)) return Error("the config file is empty");
  auto config = base::parse_json(*text);
  if (!config) return Error("the config file isn't whole (" + config.error().message() + ")");
  if (!config->is_object()) return Error("the config file isn't whole (it holds no JSON object)");
  return std::move(*config);
}

Result<void> DataFolder::write_config_value(std::string_view key, const ordered_json& value) const {
  auto path = config_file_path();
  if (!path) return Error("no home folder");
  return update_json_file(
      *path, JsonShape::Object,
      [&](ordered_json& config) -> Result<void> {
        config[std::string(key)] = value;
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
  auto canonical = canonical_path(std::filesystem::path(project_folder));
  if (!canonical) return std::nullopt;
  auto folder = *base / "projects" / project_data_key(canonical->string());
  if (!create_dirs(*base, DirAccess::Private)) return std::nullopt;
  // Helper tools drop their requests in "req": a folder others could write to would let them
  // speak for an agent, so none but the user's own private folder is used.
  if (!create_dirs(folder / "req", DirAccess::Private) || !secure_private_folder(folder / "req")) return std::nullopt;
  if (!create_dirs(folder / "screenshots")) return std::nullopt;
  return folder;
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

bool setting_bool(const DataFolder& data, std::string_view key, bool fallback) {
  return config_bool(data.read_config(), key, fallback);
}

bool config_bool(const ordered_json& config, std::string_view key, bool fallback) {
  const ordered_json* value = base::find_member(config, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace lumo::platform
