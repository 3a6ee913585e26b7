// Fatal internal errors ("panics"): a broken invariant (LUMO_ASSERT) or an exception that nothing
// caught. Before such a fault ends the process, the process's panic hook is told what it was and
// where it was raised. The default hook prints it to standard error; the application puts its
// own hook in front of it, which records the panic and then runs the one it replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumo::base {

struct PanicInfo {
  // The fault's text; none when it carried something other than text.
  std::optional<std::string> payload;
  // Where it was raised ("" and 0 when nobody knows: an exception that reached std::terminate).
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

using PanicHook = std::function<void(const PanicInfo& info)>;

// Replaces the process's hook with `wrap` of the hook in place, in one step, so the new hook can
// own the one it replaces.
void wrap_panic_hook(const std::function<PanicHook(PanicHook in_place)>& wrap);

// Runs the hook on the calling (panicking) thread.
void report_panic(const PanicInfo& info);

// Sends an exception that reaches std::terminate through the hook before the process aborts.
void route_terminate_to_panic_hook();

}  // namespace lumo::base
