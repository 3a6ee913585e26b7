/*
 * Supplies what the tools need from the process around them: the two folder variables, a logger
 * that drops its lines and a test for ended parents.
 */
#include "helper/ToolContext.h"

#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/ProcessInfo.h"

#include <algorithm>

namespace lumo::helper {

static std::optional<std::string> usable_env(std::string_view name) {
  auto value = platform::env_value(name);
  // An unusable value reads as unset, so callers need only one test.
  if (!value || value->empty() || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

HelperEnv HelperEnv::from_process() {
  return HelperEnv{usable_env("LUMO_DIR"), usable_env("LUMO_SESSION_DIR")};
}

base::Logger& silent_logger() {
  class Silent final : public base::Logger {
   public:
    void line(std::string_view) override {}
  };
  static Silent silent;
  return silent;
}

std::function<bool()> parents_gone_check() {
  // The list is taken once, here, and each call tests those same processes. With an empty list the
  // check stays false.
  return [parents = platform::ancestor_processes()] {
    return std::ranges::any_of(parents,
                               [](const auto& parent) { return !platform::process_is_running(parent); });
  };
}

}  // namespace lumo::helper
