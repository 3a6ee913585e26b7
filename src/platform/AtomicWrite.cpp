#include "platform/AtomicWrite.h"

#include "base/Text.h"
#include "platform/AtomicFileWriter.h"
#include "platform/ProcessInfo.h"
#include "platform/detail/DirList.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumo::platform {

namespace {

// Taken names passed over before giving up: only files planted on purpose fill this many.
constexpr int kNameAttempts = 64;
constexpr auto kStaleAge = std::chrono::minutes(1);
constexpr auto kSweepEvery = std::chrono::minutes(1);

// The writer's pid of a name ".<name>.<pid>.<n>.tmp"; nullopt for any other name.
std::optional<std::uint64_t> temp_file_writer(std::string_view file_name) {
  if (!file_name.starts_with('.') || !file_name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = file_name.substr(1, file_name.size() - 1 - 4);
  auto last_dot = rest.rfind('.');
  if (last_dot == std::string_view::npos || !base::parse_decimal_digits(rest.substr(last_dot + 1))) return std::nullopt;
  rest = rest.substr(0, last_dot);
  auto pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  auto pid = base::parse_decimal_digits(rest.substr(pid_dot + 1));
  if (!pid || *pid == 0) return std::nullopt;
  return pid;
}

bool process_runs(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<Pid>::max())) return false;
  return process_identity(static_cast<Pid>(pid)).has_value();
}

// Whether the folder is due a sweep; marks it swept when it is. A table of the folders this
// process writes to, pruned of entries whose time has come as it grows: each time it has doubled
// since the last pruning, so writing into many thousands of folders (a chat record each) costs a
// constant share of a pruning per write, not a walk of the whole table. A folder is kept by a
// digest of its path, not the path: the table of a start that rewrote every chat record holds a
// few bytes per chat. Two folders of one digest only share their minute between sweeps.
bool sweep_due(const std::filesystem::path& folder, Clock& clock) {
  static std::mutex table_lock;
  // Never destroyed: the exit frees it, where a walk of a start's table of every chat folder would
  // hold the exit up.
  static auto& next_sweep = *new std::unordered_map<std::size_t, base::MonoTime>();
  static std::size_t prune_above = 256;
  base::MonoTime now = clock.mono_now();
  std::lock_guard guard(table_lock);
  if (next_sweep.size() > prune_above) {
    std::erase_if(next_sweep, [&](const auto& entry) { return entry.second <= now; });
    prune_above = std::max<std::size_t>(256, 2 * next_sweep.size());
  }
  auto [slot, inserted] = next_sweep.try_emplace(std::hash<std::string>{}(folder.string()), now + kSweepEvery);
  if (inserted) return true;
  if (slot->second > now) return false;
  slot->second = now + kSweepEvery;
  return true;
}

// Creates the temporary file beside `target`, passing over names that are taken. With KeepTarget
// it gets the target's permissions before any byte is written, so the file that replaces the
// target never has others.
Result<std::pair<std::filesystem::path, File>> create_temp_file(const std::filesystem::path& target,
                                                                WriteAccess access) {
  std::optional<std::uint32_t> keep;
  if (access == WriteAccess::KeepTarget) {
    keep = file_permissions(target);
    if (!keep) access = WriteAccess::Shared;
  }
  std::string name = target.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) name = "file";
  for (int attempt = 1;; ++attempt) {
    auto temp = target.parent_path() /
                fmt::format(".{}.{}.{}.tmp", name, current_process_id(), next_temp_file_number());
    auto file = create_exclusive(temp, access);
    if (file && keep) {
      if (auto set = set_file_permissions(*file, *keep, temp.string()); !set) {
        remove_file_quietly(temp);
        return set.error();
      }
    }
    if (file) return std::pair(std::move(temp), std::move(*file));
    if (file.error().kind() != base::ErrorKind::AlreadyExists || attempt == kNameAttempts) return file.error();
  }
}

// The content is on the disk before the rename, or a power loss could leave the target empty.
Result<void> write_and_flush(File& file, std::string_view content, const std::filesystem::path& path) {
  TRY(file.write_all(content, path.string()));
  TRY(file.sync(path.string()));
  return file.close(path.string());
}

}  // namespace

std::uint64_t next_temp_file_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string content, WriteAccess access,
                               Durability durability, Clock& clock, Logger& log) {
  auto [temp, file] = TRY(create_temp_file(target, access));
  auto written = write_and_flush(file, content, temp);
  // The content is not needed any more whatever happens next.
  std::string().swap(content);
  if (!written) {
    remove_file_quietly(temp);
    return written;
  }
  auto renamed = rename_replace_retry(temp, target, clock, log);
  if (!renamed) {
    remove_file_quietly(temp);
    return renamed;
  }
  if (sweep_due(target.parent_path(), clock)) sweep_stale_temp_files(target.parent_path(), clock);
  if (durability == Durability::Synced) TRY(sync_folder(target.parent_path()));
  return {};
}

Result<AtomicFileWriter> AtomicFileWriter::begin(const std::filesystem::path& target, WriteAccess access) {
  auto [temp, file] = TRY(create_temp_file(target, access));
  return AtomicFileWriter(target, std::move(temp), std::move(file));
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, File file)
    : m_target(std::move(target)), m_temp(std::move(temp)), m_file(std::move(file)) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)), m_file(std::move(other.m_file)) {
  other.m_file.reset();
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    abandon();
    m_target = std::move(other.m_target);
    m_temp = std::move(other.m_temp);
    m_file = std::move(other.m_file);
    other.m_file.reset();
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  if (!m_file) return;
  m_file.reset();
  remove_file_quietly(m_temp);
}

Result<void> AtomicFileWriter::append(std::string_view bytes) {
  if (!m_file) return Error(fmt::format("{} was written already", m_target.string()));
  auto written = m_file->write_all(bytes, m_temp.string());
  if (!written) abandon();
  return written;
}

Result<void> AtomicFileWriter::finish(Durability durability, Clock& clock, Logger& log) {
  if (!m_file) return Error(fmt::format("{} was written already", m_target.string()));
  File file = std::move(*m_file);
  m_file.reset();
  auto flushed = [&]() -> Result<void> {
    TRY(file.sync(m_temp.string()));
    return file.close(m_temp.string());
  }();
  if (flushed) flushed = rename_replace_retry(m_temp, m_target, clock, log);
  if (!flushed) {
    remove_file_quietly(m_temp);
    return flushed;
  }
  if (sweep_due(m_target.parent_path(), clock)) sweep_stale_temp_files(m_target.parent_path(), clock);
  if (durability == Durability::Synced) TRY(sync_folder(m_target.parent_path()));
  return {};
}

std::size_t sweep_stale_temp_files(const std::filesystem::path& folder, Clock& clock) {
  const auto now = clock.wall_now();
  const std::uint64_t own_pid = current_process_id();
  std::size_t removed = 0;
  for (const auto& entry : detail::list_dir(folder.empty() ? std::filesystem::path(".") : folder)) {
    auto writer = temp_file_writer(entry.path().filename().string());
    if (!writer || *writer == own_pid) continue;
    std::error_code ec;
    if (entry.symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
    auto written = std::filesystem::last_write_time(entry.path(), ec);
    if (ec) continue;
    auto written_at = std::chrono::file_clock::to_sys(written);
    if (now - written_at <= kStaleAge) continue;
    // Checked last: it reads the process table.
    if (process_runs(*writer)) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace lumo::platform
