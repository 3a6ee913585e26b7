// A project's data folder as one operation found it: made once by DataFolder::resolve_project and
// handed to every store call the operation makes, so that a fork or a chat's removal looks the
// folder up once instead of once per file it touches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::platform {

class DataFolder;

class ProjectDir {
 public:
  ProjectDir(const DataFolder& data, std::string_view folder, std::filesystem::path path)
      : m_data(&data), m_folder(folder), m_path(std::move(path)) {}

  const DataFolder& data() const { return *m_data; }
  // The project folder as the caller named it.
  const std::string& folder() const { return m_folder; }
  // "<home>/.lumo/projects/<project_data_key>", with its "req" and "screenshots" folders made.
  const std::filesystem::path& path() const { return m_path; }

 private:
  const DataFolder* m_data;
  std::string m_folder;
  std::filesystem::path m_path;
};

}  // namespace lumo::platform
