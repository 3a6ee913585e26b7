// The screen commands of the front end: a screenshot from the window's button, onboarding's test
// capture, and whether the pointer is over the notch; and what every screenshot of the app is
// taken with.
#pragma once

#include "platform/AgentFiles.h"

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::commands {

class CommandRegistry;

void add_screen_commands(CommandRegistry& registry);

// The screen's displays as PNG, with the screenshot's analytics on `queue`.
platform::ScreenshotServices screenshot_services(backend::AnalyticsQueue& queue);

}  // namespace lumo::commands
