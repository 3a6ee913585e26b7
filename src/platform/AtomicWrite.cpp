#include "platform/AtomicWrite.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <atomic>

namespace lumo::platform {

std::uint64_t next_temp_file_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string content, Clock& clock,
                               Logger& log) {
  std::string name = target.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) name = "file";
  auto temp = target.parent_path() /
              fmt::format(".{}.{}.{}.tmp", name, current_process_id(), next_temp_file_number());

  auto written = write_new_file(temp, content);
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
  return {};
}

}  // namespace lumo::platform
