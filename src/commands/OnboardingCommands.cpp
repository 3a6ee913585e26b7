/*
 * Opens and ends onboarding and keeps the practice card able to lead back to it. Window work is
 * handed to the window thread, while settings, analytics and events are dealt with around it. The
 * card's state is worked out anew for each question, its folder from the settings and its set-up
 * flag from whether the window exists. The order in finishing matters: the outcome is written
 * first, then the pages are told, then the window closes, and only then may the hub open a
 * project.
 */
#include "commands/OnboardingCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "commands/AppWindows.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "commands/HubOpenCommands.h"
#include "commands/PracticeCommands.h"
#include "config/BuiltinConfig.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "shell/Shell.h"
#include "surfaces/WindowMoves.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

using OnboardingJson = nlohmann::ordered_json;

// The label that each window lookup here goes by; PracticeCommands.cpp repeats the same text to
// ask whether the set-up is open, so the two must stay equal.
constexpr std::string_view kOnboarding = "onboarding";
// Used both for the window's inner size and for centring it on the monitor, so a change here keeps
// the two in step.
constexpr double kOnboardingWidth = 640;
constexpr double kOnboardingHeight = 460;

shell::WindowSpec onboarding_window() {
  config::WindowConfig attributes;
  attributes.label = kOnboarding;
  attributes.content = "index.html";
  attributes.inner_size = config::Size{kOnboardingWidth, kOnboardingHeight};
  attributes.center = true;
  return shell::WindowSpec{std::string(kOnboarding), fmt::format("Welcome to {}", config::kProductName),
                           attributes};
}

// A missing folder becomes JSON null rather than a left-out key, so the card's messages have the
// same shape either way.
OnboardingJson card_folder(const CommandContext& context) {
  const std::optional<std::string> folder = platform::read_settings(context.data).practice_card;
  return folder ? OnboardingJson(*folder) : OnboardingJson(nullptr);
}

// "back_to_setup", "continue_anyway" or "finish_from_card"; anything else is "back_to_setup".
std::string_view setup_action(std::string_view action) {
  // The result is either the caller's own text or a literal, so `action` must outlive its use.
  // "dismiss", for example, comes back as "back_to_setup".
  if (action == "continue_anyway" || action == "finish_from_card") return action;
  return "back_to_setup";
}

}  // namespace

Result<void> open_onboarding_window(CommandContext& context) {
  return context.app.windows.on_window_thread("open_onboarding", [&context]() -> Result<void> {
    if (!context.shell.has_window(kOnboarding)) {
      // Someone who has not finished keeps the stored step and can resume there. When clearing it
      // fails, the error is returned before a window is built.
      if (platform::read_settings(context.data).onboarded)
        TRY(context.data.write_config_value("onboarding_step", nullptr));
      TRY(context.shell.create_window(onboarding_window()));
      context.surfaces.moves.center_window_on_monitor(kOnboarding, kOnboardingWidth, kOnboardingHeight);
    }
    // Restores a minimised window too.
    context.surfaces.moves.focus_window_or_flash(kOnboarding);
    return {};
  });
}

// Returns nothing because no failure may stop the steps after it: closing the window and opening
// the hub each log their error and go on.
void finish_onboarding(CommandContext& context, const std::optional<std::string>& folder) {
  const bool open_at_login = platform::read_settings(context.data).open_at_login;
  context.backend.analytics.track_event("onboarding_done", OnboardingJson{{"open_at_login", open_at_login}});
  // The settings store logs what it cannot write; onboarding ends for the windows all the same.
  // One write: finished onboarding never keeps a step to resume at.
  (void)context.data.write_config_values(OnboardingJson{{"onboarded", true}, {"onboarding_step", nullptr}});
  // Lifts the pause that practice_open_work puts on the hub.
  context.app.hub.set_onboarding_paused(false);
  // "setup" is written as false outright: the window is still open at this point, so
  // practice_card_state would answer true.
  emit_event(context, kPracticeCardEvent,
             base::compact_json(OnboardingJson{{"folder", card_folder(context)}, {"setup", false}}));
  emit_event(context, kOnboardingDoneEvent, "null");
  auto closed = context.app.windows.on_window_thread("onboarding_finish", [&context]() -> Result<void> {
    // With no window open this counts as success, so onboarding can also be finished without one.
    if (context.shell.has_window(kOnboarding)) TRY(context.shell.close_window(kOnboarding));
    return {};
  });
  if (!closed) context.log.line("[lumo] onboarding finish: " + closed.error().message());
  // A folder of spaces only is treated like a missing one, and no project is opened.
  if (folder && !base::is_blank(*folder))
    if (auto opened = hub_new_project(context, *folder); !opened)
      context.log.line("[lumo] onboarding \u2192 open a project: " + opened.error().message());
}

std::string practice_card_state(CommandContext& context) {
  return base::compact_json(
      OnboardingJson{{"folder", card_folder(context)}, {"setup", context.shell.has_window(kOnboarding)}});
}

void add_onboarding_commands(CommandRegistry& registry) {
  registry.add_blocking("open_onboarding", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context]() -> Result<JsonText> {
      TRY(open_onboarding_window(context));
      return JsonText::null();
    });
  });

  registry.add_blocking(
      "onboarding_finish", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.optional<std::string>("folder"));
        // The job owns the folder text and holds no reference to `args`; `context` is held by
        // reference and must outlive the job.
        return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
          finish_onboarding(context, folder);
          return JsonText::null();
        });
      });

  registry.add_sync("practice_to_setup", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto action = TRY(args.get<std::string>("action"));
    // Tested before the analytics call, so a click with no set-up to return to answers false and
    // is not recorded.
    if (!context.shell.has_window(kOnboarding)) return JsonText{"false"};
    context.backend.analytics.track_action("practice", setup_action(action),
                                           OnboardingJson{{"from", "card"}});
    TRY(context.app.windows.on_window_thread("practice_to_setup", [&context]() -> Result<void> {
      TRY(context.shell.show_window(kOnboarding));
      context.surfaces.moves.focus_window_or_flash(kOnboarding);
      return {};
    }));
    return JsonText{"true"};
  });

  registry.add_sync(
      "practice_card_state",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{practice_card_state(context)};
      },
      SyncThread::BlockingPool);

  registry.add_sync("practice_note", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto action = TRY(args.get<std::string>("action"));
    auto from = TRY(args.optional<std::string>("from"));
    auto reason = TRY(args.optional<std::string>("reason"));
    // Any other action answers null and leaves no record. The two that pass are known words and
    // are sent as they are, whereas `from` and `reason` are free text and go through
    // analytics_value first.
    if (action != "dismiss" && action != "continue_anyway") return JsonText::null();
    OnboardingJson props{{"from", from ? backend::analytics_value(*from) : std::string("window")}};
    if (reason) props["reason"] = backend::analytics_value(*reason);
    context.backend.analytics.track_action("practice", action, props);
    return JsonText::null();
  });
}

}  // namespace lumo::commands
