#include "commands/HubCommands.h"

#include "base/JsonTree.h"
#include "commands/AppServices.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "surfaces/Attention.h"
#include "surfaces/LinkIconCache.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

JsonText text_or_null(const std::optional<std::string>& text) { return JsonText{text ? base::compact_json(Json(*text)) : "null"}; }

}  // namespace

void add_hub_commands(CommandRegistry& registry) {
  registry.add_sync("hub_take_settings_page", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return text_or_null(context.app.hub.take_settings_page());
  });
  registry.add_sync("hub_take_new_project", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return text_or_null(context.app.hub.take_new_project());
  });
  registry.add_sync("hub_take_open_chat", [](CommandContext& context, const Args&) -> Result<JsonText> {
    auto chat = context.app.hub.take_open_chat();
    if (!chat) return JsonText{"null"};
    return JsonText{base::compact_json(Json{{"folder", chat->folder}, {"sid", chat->sid}, {"via", chat->via}})};
  });
  registry.add_sync("hub_take_report", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return JsonText{context.app.hub.take_report() ? "true" : "false"};
  });

  // A project's first look reads every chat's transcript tail: on the blocking pool, never on the
  // event loop. A project the start is still scanning is waited for there.
  registry.add_blocking("attention_list", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folders = TRY(args.get<std::vector<std::string>>("folders"));
    return BlockingJob([&context, folders = std::move(folders)]() -> Result<JsonText> {
      return JsonText{base::compact_json(Json(context.app.attention.refresh_attention(folders)))};
    });
  });

  registry.add_sync(
      "favicon_all",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        Json icons = Json::object();
        for (auto& [host, url] : surfaces::cached_link_icons(context.data))
          icons[host] = std::move(url);
        return JsonText{base::compact_json(icons)};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
