/*
 * Keeps lists of slash commands in JSON files and answers lookups from an in-memory copy that
 * holds while the file's stamp stays the same. remember compares an announced list with what read
 * gives and calls save where they differ. save leaves the in-memory map alone, so a written list
 * comes in with the next read, through its new stamp. The mutex guards the map and the read
 * counter, while saves run outside it.
 */
#include "turn/SlashCommandCache.h"

#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/EntryStatus.h"
#include "platform/FileAccess.h"

namespace lumo::turn {

std::optional<std::filesystem::path> SlashCommandCache::project_file(std::string_view folder,
                                                                     records::HarnessId agent) const {
  auto dir = m_data.project_data_dir(folder);
  if (!dir) return std::nullopt;
  return *dir / "commands" / records::slash_commands_file_name(agent);
}

std::optional<std::filesystem::path> SlashCommandCache::shared_file(records::HarnessId agent) const {
  auto root = m_data.root();
  if (!root) return std::nullopt;
  return *root / "commands" / records::slash_commands_file_name(agent);
}

std::optional<std::vector<records::Cmd>> SlashCommandCache::read(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto status = platform::entry_status_no_follow(*path);
  std::lock_guard guard(m_mutex);
  // Anything but a regular file counts as no list, and its entry is dropped so that an old list
  // can't be answered for it.
  if (!status || status->kind != platform::FileKind::Regular) {
    m_files.erase(*path);
    return std::nullopt;
  }
  // The stamp is taken before the text is read. A write that lands between the two leaves new text
  // under the old stamp, and the next call sees another stamp and reads again.
  const Stamp stamp{status->inode, status->size, status->mtime_ns, status->ctime_ns};
  if (auto found = m_files.find(*path); found != m_files.end() && found->second.stamp == stamp)
    return found->second.commands;
  ++m_reads;
  // A file that can't be read or parsed is kept as an entry without a list, so it isn't read again
  // until its stamp changes.
  Entry entry{stamp, std::nullopt};
  if (auto text = platform::read_file_retry(*path, m_data.clock()))
    if (auto saved = records::parse_slash_commands_json(*text)) entry.commands = std::move(saved->commands);
  m_files[*path] = entry;
  return entry.commands;
}

void SlashCommandCache::save(const std::optional<std::filesystem::path>& path,
                             const std::vector<records::Cmd>& commands) {
  if (!path) return;
  // A folder that can't be made fails the write that follows.
  (void)platform::create_dirs(path->parent_path(), platform::DirAccess::Private);
  std::string text = records::write_slash_commands_json(m_data.clock().now_unix_ms(), commands);
  // A cache: read again from the agent when missing.
  (void)platform::write_file_atomic(*path, std::move(text), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, m_data.clock(), m_data.log());
}

std::uint64_t SlashCommandCache::disk_reads() {
  std::lock_guard guard(m_mutex);
  return m_reads;
}

std::vector<records::Cmd> SlashCommandCache::agent_slash_commands(std::string_view folder, records::HarnessId agent) {
  return records::agent_slash_commands(read(project_file(folder, agent)), read(shared_file(agent)));
}

bool SlashCommandCache::remember(std::string_view folder, records::HarnessId agent,
                                 const std::vector<records::Cmd>& commands) {
  // An agent that announces nothing leaves the earlier lists in place.
  if (commands.empty()) return false;
  bool project_changed = false;
  const auto project = project_file(folder, agent);
  // A missing list compares unequal to any list, so a first announcement is written too.
  if (read(project) != commands) {
    save(project, commands);
    project_changed = project.has_value();
  }
  if (const auto shared = shared_file(agent); read(shared) != commands) save(shared, commands);
  return project_changed;
}

}  // namespace lumo::turn
