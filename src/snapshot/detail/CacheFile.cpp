#include "snapshot/detail/CacheFile.h"

#include "platform/AtomicWrite.h"

#include <fmt/format.h>

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace lumo::snapshot::detail {

namespace fs = std::filesystem;

void write_cache_file(const fs::path& target, const std::string& text) {
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                                           platform::next_temp_file_number());
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace lumo::snapshot::detail
