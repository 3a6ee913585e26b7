#include "commands/ChatListCommands.h"

#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/LastStateRestore.h"
#include "commands/ProjectListCommands.h"
#include "harness/histories/OpencodeDb.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FreeMemory.h"
#include "platform/JsonFile.h"
#include "platform/RequestQueue.h"
#include "platform/Settings.h"
#include "records/QueuedRequest.h"
#include "records/Workspace.h"
#include "store/AgentIndexCache.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/ProjectFolders.h"
#include "store/Rescan.h"
#include "store/ReturnedRequests.h"
#include "store/SessionImport.h"
#include "store/SessionListCache.h"
#include "store/TranscriptPages.h"
#include "store/WorkspaceStore.h"
#include "turn/ChatOperations.h"
#include "turn/TurnNeighbours.h"
#include "turn/WatchState.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kRecentProjectsKept = 20;

// The folder as one project: its real path when it exists (a link to it, a trailing slash or a
// ".." name the same folder, and so the same data folder and chats), else its spelling.
std::string project_identity(const std::string& folder) {
  if (auto canonical = platform::canonical_path(std::filesystem::path(folder))) return canonical->string();
  return std::filesystem::path(folder).lexically_normal().string();
}

std::set<std::string> known_folder_set(const platform::DataFolder& data) {
  std::vector<std::string> known = store::known_project_folders(data);
  return {known.begin(), known.end()};
}

// The project at the head of "recent_projects": an older entry of the folder, under any spelling
// of it, goes (two entries would show its chats twice), at most 20 are kept. Read and written in
// one locked rewrite of the settings file, so projects opened at once, or one forgotten meanwhile,
// are all as the user left them.
Result<void> remember_recent_project(const platform::DataFolder& data, const std::string& folder) {
  const std::string identity = project_identity(folder);
  // Named by its last folder: "/a/shop/" and "/a/shop/src/.." are "shop".
  std::filesystem::path normal = std::filesystem::path(folder).lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  std::string name = normal.filename().string();
  if (name.empty()) name = folder;
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](Json& config) -> Result<void> {
        Json list = Json::array();
        if (const Json* stored = base::find_member(config, "recent_projects"); stored && stored->is_array())
          for (const Json& item : *stored) {
            auto named = item.is_object() ? item.find("folder") : item.end();
            if (item.is_object() && named != item.end() && named->is_string() &&
                (named->get_ref<const std::string&>() == folder ||
                 project_identity(named->get_ref<const std::string&>()) == identity))
              continue;
            list.push_back(item);
          }
        list.insert(list.begin(),
                    Json{{"folder", folder}, {"name", name}, {"last_used", data.clock().now_unix_ms()}});
        if (list.size() > kRecentProjectsKept) list.erase(list.begin() + kRecentProjectsKept, list.end());
        config["recent_projects"] = std::move(list);
        return {};
      },
      data.clock(), data.log());
}

// The branch a recent chat shows: "" for the root workspace, none when its workspace is gone.
Json chat_branch(const platform::DataFolder& data, const std::string& folder, const records::Session& chat) {
  if (!chat.workspace_id) return nullptr;
  auto workspace = store::load_workspace(data, folder, *chat.workspace_id);
  if (!workspace) return nullptr;
  if (workspace->implicit) return "";
  return workspace->branch;
}

std::uint64_t updated_of(const Json& entry) {
  auto it = entry.find("updated");
  if (it == entry.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

JsonText recent_chats(const platform::DataFolder& data, store::SessionListCache& lists, std::uint64_t limit) {
  const std::size_t wanted = std::max<std::uint64_t>(limit, 1);
  std::vector<Json> entries;
  // No project gives more than the newest it could add; the others' records are not parsed.
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data)))
    for (const records::Session& chat :
         lists.first_chats(data, project.folder, wanted, [](const store::ChatFacts& facts) { return !facts.archived; })) {
      Json entry = records::session_to_value(chat);
      entry["project"] = project.name.value_or("");
      entry["branch"] = chat_branch(data, project.folder, chat);
      entries.push_back(std::move(entry));
    }
  std::ranges::stable_sort(entries, [](const Json& a, const Json& b) { return updated_of(a) > updated_of(b); });
  entries.resize(std::min<std::size_t>(entries.size(), wanted));
  Json list = Json::array();
  for (Json& entry : entries) list.push_back(std::move(entry));
  return JsonText{base::compact_json(list)};
}

// The active project: the watched one.
std::optional<std::string> active_project(const CommandContext& context) {
  return context.turn.watch.active_folder();
}

// The agents' histories catch up with the project's chat list on their own, at most once an hour.
void start_history_sync(CommandContext& context, const std::string& folder) {
  if (!context.store.sessions_sync.once_per_hour(folder)) return;
  store::SessionsSync* sync = &context.store.sessions_sync;
  context.runtime.spawn_blocking([sync, folder] { sync->sync_sessions_and_notify(folder, std::nullopt); });
}

}  // namespace

void add_chat_list_commands(CommandRegistry& registry) {
  registry.add_sync(
      "lumo_set_active",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        // A file, a missing or a relative path would be kept in the recent projects where nothing
        // can use it.
        TRY(turn::check_project_folder(folder));
        context.turn.watch.activate_project_folder(folder);
        const std::set<std::string> known = known_folder_set(context.data);
        TRY(remember_recent_project(context.data, folder));
        // A project that joins the list (new, or forgotten earlier) has its worktrees' and git
        // folders followed from now on, and one that fell off the end no longer: the watch
        // otherwise changes only with a workspace record, which a project that comes back with
        // its records has no cause to write.
        if (known != known_folder_set(context.data)) context.app.project_watches.refresh_git_watches();
        context.app.last_state.save_last_state_folder(folder);
        emit_event(context, "lumo://project-changed", "null");
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync("lumo_active", [](CommandContext& context, const Args&) -> Result<JsonText> {
    auto folder = active_project(context);
    return JsonText{folder ? base::compact_json(Json(*folder)) : "null"};
  });

  registry.add_sync(
      "session_active",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        auto sid = turn::active_chat_id(context.turn);
        auto folder = active_project(context);
        if (!sid || !folder) return JsonText::null();
        return JsonText{records::session_json_text(store::load_session(context.data, *folder, *sid))};
      },
      SyncThread::BlockingPool);

  // The chats, newest first, with a missing `last_sent` filled in; the catch-up with the agents'
  // histories runs on its own, at most once an hour per project.
  registry.add_blocking("sessions_list", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
      // The cache's own text: the reply goes out without a copy of the list.
      JsonText reply = JsonText::of_kept(context.store.chat_lists.shared_list_json(context.data, folder));
      start_history_sync(context, folder);
      // A window's load of a large list leaves buffers behind that no later call asks for.
      platform::return_free_memory_after(context.runtime);
      return reply;
    });
  });

  // The chat list for a window that keeps it: the whole list once (with a `limit`, a page of it
  // first and the rest as the window asks `after` the rows it holds), then what changed since the
  // version the window holds, each chat with the members the list shows. It starts the catch-up
  // with the agents' histories as the whole list does.
  registry.add_blocking("sessions_changes", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    const std::uint64_t gen = TRY(args.optional<std::uint64_t>("gen")).value_or(0);
    const std::uint64_t since = TRY(args.optional<std::uint64_t>("since")).value_or(0);
    store::SessionListCache::Page page;
    page.limit = TRY(args.optional<std::uint64_t>("limit"));
    page.after = TRY(args.optional<std::string>("after"));
    return BlockingJob([&context, folder = std::move(folder), gen, since, page = std::move(page)]() -> Result<JsonText> {
      JsonText reply{context.store.chat_lists.changes_json(context.data, folder, gen, since, page)};
      start_history_sync(context, folder);
      platform::return_free_memory_after(context.runtime);
      return reply;
    });
  });

  registry.add_blocking("sessions_recent", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto limit = TRY(args.get<std::uint64_t>("limit"));
    return BlockingJob([&context, limit]() -> Result<JsonText> { return recent_chats(context.data, context.store.chat_lists, limit); });
  });

  registry.add_sync(
      "session_peek",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        Json peek = {{"first", ""}, {"last", ""}};
        peek = store::session_peek(context.data, context.store.agent_index, folder, sid);
        return JsonText{base::compact_json(peek)};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "tasks_read",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.optional<std::string>("sessionId"));
        std::optional<std::string_view> chat;
        if (sid) chat = *sid;
        const auto home = context.data.home();
        auto todos = [&home](std::string_view session_id) -> std::vector<Json> {
          if (!home) return {};
          return harness::opencode_todos(harness::opencode_db_path(*home), session_id);
        };
        auto text = store::read_chat_tasks(context.data, folder, chat, todos);
        return JsonText{text ? base::compact_json(Json(*text)) : "null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync("chat_queue", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto sid = TRY(args.get<std::string>("sid"));
    return JsonText{records::queued_request_list_reply(
        platform::shown_requests(context.platform.request_queue.chat_queue_get(sid)))};
  });

  registry.add_sync("chat_take_returned", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto sid = TRY(args.get<std::string>("sid"));
    auto folder = TRY(args.optional<std::string>("folder"));
    // What a quit's stop handed back was kept in the chat's folder; it comes before what a stop
    // of this run handed back.
    std::vector<records::QueuedRequest> returned;
    if (folder) returned = store::take_kept_returned_requests(context.data, *folder, sid);
    for (records::QueuedRequest& request :
         platform::shown_requests(context.platform.request_queue.chat_take_returned(sid)))
      returned.push_back(std::move(request));
    return JsonText{records::queued_request_list_reply(returned)};
  });

  registry.add_sync(
      "chat_seen",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        if (store::mark_session_seen(context.data, folder, sid))
          if (auto chat = store::load_session(context.data, folder, sid))
            emit_event(context, turn::kSessionChangedEvent, records::session_response(*chat));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "paths_missing",
      [](CommandContext&, const Args& args) -> Result<JsonText> {
        auto paths = TRY(args.get<std::vector<std::string>>("paths"));
        Json missing = Json::array();
        for (const std::string& path : paths) {
          std::error_code ec;
          (void)std::filesystem::symlink_status(path, ec);  // only the error code is read
          if (ec || path.empty()) missing.push_back(path);
        }
        return JsonText{base::compact_json(missing)};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
