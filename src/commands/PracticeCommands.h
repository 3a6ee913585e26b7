// The practice project's commands: opening it with a new chat (`practice_open`), going back to a
// practice chat (`practice_retry`), how the practice chat is doing (`practice_check`), and the
// practice card's small commands beside the onboarding window (see OnboardingCommands.h).
#pragma once

#include "base/Result.h"
#include "records/Session.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

inline constexpr std::string_view kPracticeCardEvent = "lumo://practice-card";
inline constexpr std::string_view kPracticeGoneError =
    "That practice chat is gone \u2014 open the practice project again.";

// What the practice commands keep for the application's run. Whether onboarding has handed over
// to the practice is kept with the hub hand-over, where the windows read it.
struct PracticeFlags {
  // The "practice"/"done" analytics event was recorded in this run.
  std::atomic<bool> done_recorded{false};
};

struct PracticeOpened {
  std::string folder;
  std::string sid;
};

// Makes what is missing of the practice project, makes it the active project with a new chat of
// `harness` (none, blank or "auto": the agent a new chat gets) in a new workspace, remembers it as
// the card's project, tells the windows and shows the chat in the hub. Blocking (git).
Result<PracticeOpened> practice_open_work(CommandContext& context, const std::string& folder,
                                          const std::optional<std::string>& harness);
// Makes the practice project active again with `chat` as its active chat, shown in the hub.
Result<void> practice_retry_work(CommandContext& context, const std::string& folder,
                                 const records::Session& chat);

// The practice card's status of the practice chat `sid` (without one: the card's chat). Never fails.
std::string practice_check(CommandContext& context, PracticeFlags& flags,
                           const std::optional<std::string>& sid);

void add_practice_commands(CommandRegistry& registry);

}  // namespace lumo::commands
