#include "commands/ChatSearchCommands.h"

#include "commands/ChatExportText.h"
#include "commands/CommandRegistry.h"
#include "harness/histories/AgentHistorySync.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/ChatSearch.h"
#include "store/ProjectFolders.h"
#include "voice/logs/VoiceLogRead.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

std::vector<store::SearchProject> search_projects(const platform::Settings& settings,
                                                  std::optional<std::string_view> folder) {
  std::vector<store::SearchProject> recent;
  for (store::RecentProject& project : store::recent_projects(settings))
    recent.push_back({std::move(project.folder), std::move(project.name).value_or(std::string())});
  if (!folder) return recent;
  for (const auto& project : recent)
    if (project.folder == *folder) return {{std::string(*folder), project.name}};
  return {{std::string(*folder), records::last_path_component(*folder)}};
}

void add_chat_search_commands(CommandRegistry& registry) {
  registry.add_blocking("chat_search", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto query = TRY(args.get<std::string>("query"));
    auto folder = TRY(args.optional<std::string>("folder"));
    auto limit = TRY(args.optional<std::uint64_t>("limit"));
    auto voice = TRY(args.optional<bool>("voice"));
    const platform::DataFolder& data = context.data;
    return BlockingJob(
        [&data, query = std::move(query), folder = std::move(folder), limit, voice]() -> Result<JsonText> {
          auto projects = search_projects(platform::read_settings(data), folder);
          const std::uint64_t most = records::chat_search_limit(limit);
          auto result = store::search_chats(data, projects, query, most);
          if (voice.value_or(false)) {
            voice::VoiceLogHits said = voice::search_voice_log(data, query, most);
            result.voice = std::move(said.hits);
            result.total_voice = said.total;
          }
          return JsonText{records::chat_search_response(result)};
        });
  });

  registry.add_blocking(
      "chat_export_rows", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        // A long chat comes in pages: each reply names where the next begins.
        auto from = TRY(args.optional<std::uint64_t>("from"));
        // With `head`, only the chat's head: what the save dialog offers before the core exports.
        const bool head = TRY(args.optional<bool>("head")).value_or(false);
        const platform::DataFolder& data = context.data;
        return BlockingJob([&data, folder = std::move(folder), sid = std::move(sid), from, head]() -> Result<JsonText> {
          if (head) {
            auto source = TRY(store::export_chat_source(data, folder, sid, {}));
            // The title names the file the save dialog offers: a key in it is masked, as the
            // document's head masks it.
            source.meta.title = mask_secrets(source.meta.title);
            return JsonText{records::chat_export_rows_response(records::ExportRows{std::move(source.meta), {}, {}})};
          }
          // An imported chat is brought up to date from its agent's own history first.
          const store::HistorySync sync = [&data](std::string_view project, std::string_view chat) {
            // A history that can't be read leaves the transcript as it is.
            (void)harness::sync_agent_history(data, project, chat);
          };
          auto rows = TRY(store::export_chat_rows(data, folder, sid, sync, from.value_or(0)));
          return JsonText{records::chat_export_rows_response(rows)};
        });
      });
}

}  // namespace lumo::commands
