#include "app/SetupSequence.h"

#include "app/AuxWindows.h"
#include "app/NotchWindows.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/OldApiKeys.h"
#include "surfaces/Bubble.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::app {

void retire_voice_modes(const platform::DataFolder& data, base::Logger& log) {
  static constexpr std::string_view kRetired[] = {"voice_router", "voice_super", "voice_super_plus"};
  std::vector<std::string> turned_off;
  for (std::string_view key : kRetired) {
    if (!platform::setting_bool(data, key, false)) continue;
    if (auto written = data.write_config_value(key, false); !written) {
      log.line(fmt::format("[lumo] {} couldn't be turned off: {}", key, written.error().message()));
      continue;
    }
    turned_off.emplace_back(key);
  }
  if (!turned_off.empty())
    log.line(fmt::format("[lumo] voice modes no longer offered, turned off: {}", fmt::join(turned_off, ", ")));
}

void setup_app(const SetupParts& parts) {
  // The git check waits for a program: off the loop.
  const workspace::GitRunner& git = parts.git;
  // The API keys older versions kept go from the settings and the vault, in the background: the
  // vault may wait for its lock.
  if (platform::Vault* vault = parts.vault)
    parts.app.runtime.spawn_blocking(
        [&data = parts.data, vault, &log = parts.app.log] { platform::remove_old_api_keys(data, *vault, log); },
        [](base::BlockingEnd) {});
  parts.app.runtime.spawn_blocking([&git] { git.warn_if_git_missing(); }, [](base::BlockingEnd) {});
  // The notch bar: the main window, styled as the bar before it is shown, with the notch's
  // workers and its pointer hook.
  create_notch_window(parts.app);
  setup_main_window_style(parts.app);
  retire_voice_modes(parts.data, parts.app.log);
  // The bubble's window, right after the notch bar is styled; the start goes on without it.
  if (parts.bubble)
    if (auto made = parts.bubble->create_bubble_window(); !made)
      parts.app.log.line(fmt::format("[bubble] {}", made.error().message()));
  // Until the onboarding window exists the hub stands in for it on a start by the user, so the
  // bar is never the only thing a first start shows. At login only the bar shows.
  if (!parts.at_login) show_hub(parts.app);
}

}  // namespace lumo::app
