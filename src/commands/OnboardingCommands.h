// The onboarding window and the practice card's way back to it: opening the window
// (`open_onboarding`), finishing onboarding (`onboarding_finish`), returning from the practice to
// the set-up (`practice_to_setup`), the card's state (`practice_card_state`) and its analytics notes
// (`practice_note`).
#pragma once

#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

inline constexpr std::string_view kOnboardingDoneEvent = "lumo://onboarding-done";

// On the window thread: an open onboarding window is restored and focused; otherwise it is built
// (after onboarding was finished, from its first step again), centred and focused.
Result<void> open_onboarding_window(CommandContext& context);

// Onboarding is done: recorded, the windows told, the onboarding window closed and, for a folder
// that is not blank, the hub opened on the new-project flow for it (a failure there is logged).
void finish_onboarding(CommandContext& context, const std::optional<std::string>& folder);

// {"folder": the card's practice folder or null, "setup": whether the onboarding window is open}.
std::string practice_card_state(CommandContext& context);

void add_onboarding_commands(CommandRegistry& registry);

}  // namespace lumo::commands
