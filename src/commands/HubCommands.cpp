#include "commands/HubCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "records/Session.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "surfaces/LinkIconCache.h"
#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

JsonText text_or_null(const std::optional<std::string>& text) { return JsonText{text ? base::compact_json(Json(*text)) : "null"}; }

}  // namespace

// Only the chats with a card are looked up, so the answer costs the same however many chats the
// projects hold.
// FIXME: chats whose last transcript entries show the agent blocked come with the attention map.
std::vector<std::string> chats_needing_user(CommandContext& context, const std::vector<std::string>& folders) {
  std::vector<std::string> ids;
  if (folders.empty()) return ids;
  const std::vector<std::string> carded = context.turn.questions.cards().card_chats();
  if (carded.empty()) return ids;
  for (const std::string& folder : folders) {
    const std::set<std::string> internal = store::read_agent_internal_ids(context.data, folder);
    for (const std::string& sid : carded) {
      auto chat = store::load_session(context.data, folder, sid);
      if (chat && !records::left_out_of_chat_list(*chat, internal)) ids.push_back(sid);
    }
  }
  return ids;
}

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

  registry.add_sync("attention_list", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto folders = TRY(args.get<std::vector<std::string>>("folders"));
    return JsonText{base::compact_json(Json(chats_needing_user(context, folders)))};
  });

  registry.add_sync("favicon_all", [](CommandContext& context, const Args&) -> Result<JsonText> {
    Json icons = Json::object();
    for (auto& [host, url] : surfaces::cached_link_icons(context.data)) icons[host] = std::move(url);
    return JsonText{base::compact_json(icons)};
  });
}

}  // namespace lumo::commands
