#include "commands/LinkIconCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "shell/Shell.h"
#include "surfaces/LinkIconLearning.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::commands {

void add_link_icon_commands(CommandRegistry& registry) {
  registry.add_blocking("favicon_learn", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto url = TRY(args.get<std::string>("url"));
    return BlockingJob([&context, url = std::move(url)]() -> Result<JsonText> {
      const surfaces::LinkIconLearning parts{
          .data = context.data,
          .http = context.backend.http,
          .source = context.app.link_icons,
          .clock = context.clock,
          .log = context.log,
          .announce =
              [&context](std::string_view host, std::string_view data_url) {
                nlohmann::ordered_json payload{{"host", host}, {"data", data_url}};
                context.shell.emit("lumo://favicon", JsonText{payload.dump()});
              }};
      const std::optional<std::string> icon = surfaces::learn_link_icon(parts, url);
      return JsonText{icon ? base::compact_json(nlohmann::ordered_json(*icon)) : "null"};
    });
  });
}

}  // namespace lumo::commands
