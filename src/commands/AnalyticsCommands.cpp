/*
 * Takes what the windows report and passes it to the analytics queue, after filtering event names
 * and props and reducing error messages to codes. Every handler answers null, also when it records
 * nothing; only a bad argument makes one fail.
 */
#include "commands/AnalyticsCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "harness/registry/AgentErrorCodes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

const JsonText kNull{"null"};

}  // namespace

void add_analytics_commands(CommandRegistry& registry) {
  // Events of other names are dropped without a word: a window of a newer build may know more.
  registry.add_sync("analytics_track", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto name = TRY(args.get<std::string>("name"));
    auto props = TRY(args.optional<records::JsonValue>("props"));
    // Missing props become a null JSON value, so clean_window_props has to cope with null as well
    // as with an object.
    if (backend::is_window_event(name))
      context.backend.analytics.track_event(name, backend::clean_window_props(props ? props->get() : Json()));
    return kNull;
  });

  registry.add_sync("analytics_ui_error", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto place = TRY(args.get<std::string>("place"));
    auto message = TRY(args.get<std::string>("message"));
    // Only the code made from the message is recorded, not its wording, which could hold the
    // user's own text.
    context.backend.analytics.track_error(
        "ui", "toast", false,
        Json{{"where", backend::analytics_value(place)}, {"stage", harness::classify_error_code(message)}});
    return kNull;
  });

  registry.add_sync("analytics_cmd_failed", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto command = TRY(args.get<std::string>("cmd"));
    auto message = TRY(args.get<std::string>("message"));
    context.backend.analytics.track_error(backend::command_area(backend::analytics_value(command)),
                                          harness::classify_error_code(message), false,
                                          Json{{"cmd", backend::analytics_value(command)}});
    return kNull;
  });

  registry.add_sync("analytics_hub_ready", [](CommandContext& context, const Args&) -> Result<JsonText> {
    auto opened = context.app.hub.take_open_timing();
    // Without an opening time there is nothing to measure, so no event is sent.
    if (!opened) return kNull;
    // The monotonic clock keeps a change of the system time out of the result. The cast drops
    // fractions: 1250.9 ms is reported as 1250.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.mono_now() - *opened);
    context.backend.analytics.track_event("hub_open", Json{{"hub_open_ms", elapsed.count()}, {"cold", true}});
    return kNull;
  });
}

}  // namespace lumo::commands
