#include "commands/FloatWindowCommands.h"

#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// {"w", "h"}, the numbers as received.
nlohmann::ordered_json size_record(double w, double h) {
  nlohmann::ordered_json size = nlohmann::ordered_json::object();
  size["w"] = w;
  size["h"] = h;
  return size;
}

}  // namespace

void add_float_window_commands(CommandRegistry& registry) {
  // A size the settings could not take is only lost for the next opening: the reply stays null.
  registry.add_sync("progress_size_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto w = TRY(args.optional<double>("w"));
    auto h = TRY(args.optional<double>("h"));
    // A size that can't be saved is only lost at the next start.
    (void)context.data.write_config_value("progress_size", w && h ? size_record(*w, *h) : nlohmann::ordered_json());
    return JsonText{"null"};
  });
  registry.add_sync("board_size_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto w = TRY(args.get<double>("w"));
    auto h = TRY(args.get<double>("h"));
    // A size that can't be saved is only lost at the next start.
    (void)context.data.write_config_value("board_size", size_record(w, h));
    return JsonText{"null"};
  });
}

}  // namespace lumo::commands
