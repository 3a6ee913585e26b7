#include "snapshot/PanicLog.h"

#include "platform/ErrorLog.h"

#include <fmt/format.h>

#include <utility>

namespace lumo::snapshot {

base::PanicHook panic_hook(base::PanicHook earlier, std::optional<std::filesystem::path> home, base::Clock& clock) {
  return [earlier = std::move(earlier), home = std::move(home), &clock](const base::PanicInfo& info) {
    // The column is left out: the line finds the place. A fault that reached std::terminate
    // has no place to name.
    const std::string message = info.payload.value_or("a panic");
    const std::string text =
        info.file.empty() ? message : fmt::format("{} (at {}:{})", message, info.file, info.line);
    platform::try_write_error_log(home, clock, "panic", text);
    if (earlier) earlier(info);
  };
}

void install_panic_hook(std::optional<std::filesystem::path> home, base::Clock& clock) {
  base::wrap_panic_hook([&](base::PanicHook in_place) { return panic_hook(std::move(in_place), std::move(home), clock); });
  base::route_terminate_to_panic_hook();
}

}  // namespace lumo::snapshot
