// The slash commands each agent last announced, kept in "commands/<agent>.json" of the project's
// data folder (looked at first) and of the user's data folder (for projects with no list yet).
// Files are read once and read again only when they change on disk.
#pragma once

#include "records/HarnessId.h"
#include "records/SlashCommands.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::turn {

class SlashCommandCache {
 public:
  // `data` must outlive the cache.
  explicit SlashCommandCache(const platform::DataFolder& data) : m_data(data) {}

  // The project's list (even an empty one), else the shared list, else nothing.
  std::vector<records::Cmd> agent_slash_commands(std::string_view folder, records::HarnessId agent);
  // A cleaned, non-empty list the agent announced: each of the two files that is missing or
  // holds another list is replaced. True when the project's list changed, so the windows are told.
  bool remember(std::string_view folder, records::HarnessId agent, const std::vector<records::Cmd>& commands);

  // The file's list; nothing without a path, or when the file is missing, unreadable or malformed.
  std::optional<std::vector<records::Cmd>> read(const std::optional<std::filesystem::path>& path);
  // Writes the list stamped with now (folders made on the way); every failure is silent and
  // leaves the old file.
  void save(const std::optional<std::filesystem::path>& path, const std::vector<records::Cmd>& commands);

  std::optional<std::filesystem::path> project_file(std::string_view folder, records::HarnessId agent) const;
  std::optional<std::filesystem::path> shared_file(records::HarnessId agent) const;
  // How many times a file was read from disk.
  std::uint64_t disk_reads();

 private:
  // What identifies one version of a file: a replaced file has a new inode, an edited one a new
  // size or time.
  struct Stamp {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::optional<std::vector<records::Cmd>> commands;
  };

  const platform::DataFolder& m_data;
  std::mutex m_mutex;
  std::map<std::filesystem::path, Entry> m_files;
  std::uint64_t m_reads = 0;
};

}  // namespace lumo::turn
