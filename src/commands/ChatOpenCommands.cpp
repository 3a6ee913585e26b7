#include "commands/ChatOpenCommands.h"

#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "commands/ChatClosing.h"
#include "commands/ChatCommands.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "harness/histories/AgentHistorySync.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/ShellServices.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatDeletion.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatTitles.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/ChatOperations.h"
#include "turn/TurnNeighbours.h"
#include "turn/VoiceChatNotes.h"
#include "voice/Services.h"
#include "voice/VoiceStart.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFreshChat = "fresh";
constexpr std::string_view kFreshChatOf = "fresh:";

JsonText chat_reply(const records::Session& chat) {
  return JsonText{records::session_response(chat)};
}
JsonText maybe_chat_reply(const std::optional<records::Session>& chat) {
  return JsonText{records::session_json_text(chat)};
}

// The error of a change of a chat that has no record, in the command's own words.
Error renamed_missing(const Error& error, std::string_view missing) {
  if (error.kind() == base::ErrorKind::NotFound) return Error(std::string(missing), base::ErrorKind::NotFound);
  return error;
}

// "fresh", "fresh:<agent>" or a chat's id: the chat to open, made when it is a new one (and then
// marked as being made; a chat made before has no mark).
Result<store::ChatInMaking> chat_to_open(CommandContext& context, const std::string& folder,
                                         const std::string& sid) {
  if (sid == kFreshChat) {
    const harness::NewChatAgent pick = TRY(turn::default_agent_for_new_chat(context.turn, folder));
    store::ChatInMaking chat =
        TRY(turn::new_chat_session(context.turn, folder, records::harness_id_text(pick.agent), "main"));
    if (pick.note)
      // The pick holds either way; the line only tells it.
      (void)store::append_transcript_line(context.data, folder, chat.record.id,
                                          Json{{"kind", "agent_pick"}, {"text", *pick.note}});
    return chat;
  }
  if (sid.starts_with(kFreshChatOf)) {
    const std::string agent = sid.substr(kFreshChatOf.size());
    if (!records::parse_harness_id(agent)) return Error(fmt::format("unknown harness: {}", agent));
    return turn::new_chat_session(context.turn, folder, agent, "main");
  }
  const std::string missing = fmt::format("no such session: {}", sid);
  TRY(turn::load_chat(context.turn, folder, sid, missing));
  auto shown = store::change_session(context.data, folder, sid, [](records::Session& chat) {
    if (!chat.hidden) return Result<store::Save>(store::Save::No);
    chat.hidden = false;
    return Result<store::Save>(store::Save::Yes);
  });
  if (!shown) return renamed_missing(shown.error(), missing);
  return store::ChatInMaking{std::move(*shown), {}};
}

Result<JsonText> archive_chat(CommandContext& context, const std::string& folder, const std::string& sid,
                              bool archived) {
  if (!archived) {
    auto restored = store::change_session(context.data, folder, sid, [](records::Session& chat) {
      chat.archived = false;
      return Result<store::Save>(store::Save::Yes);
    });
    if (!restored) return renamed_missing(restored.error(), "no such chat");
    return JsonText::null();
  }
  TRY(turn::check_chat_id(sid));
  stop_chat(context, sid, "the chat was archived", platform::StopCause::ChatArchived);
  // An archived or deleted chat can't be opened to reach its terminals or its run script any
  // more: they end with it rather than run on unseen until the quit, and so does the agent's
  // process kept for its next turn.
  end_chat_side_work(context.app.side_work, context.app.kept_agents, sid);
  auto stored = store::change_session(context.data, folder, sid, [](records::Session& chat) {
    chat.hidden = true;
    chat.archived = true;
    chat.pinned.reset();
    chat.pinned_at.reset();
    return Result<store::Save>(store::Save::Yes);
  });
  if (!stored) return renamed_missing(stored.error(), "no such chat");
  return maybe_chat_reply(TRY(turn::hide_chat(context.turn, folder, sid)));
}

Result<JsonText> delete_closed_chat(CommandContext& context, const std::string& folder,
                                    const std::string& sid);

Result<JsonText> delete_chat(CommandContext& context, const std::string& folder, const std::string& sid) {
  TRY(turn::check_chat_id(sid));
  TRY(turn::load_chat(context.turn, folder, sid, "no such session"));
  // From here the chat takes no new turn: a request sent while its turn stops would otherwise
  // take the freed chat and run in it before it goes. What waited in its queue goes with it.
  std::vector<platform::QueuedRequest> waiting = close_chat_for_deletion(context, sid);
  Result<JsonText> deleted = delete_closed_chat(context, folder, sid);
  // A chat that stays takes turns again, with its waiting requests.
  if (!deleted)
    reopen_chat(context, sid, std::move(waiting));
  else
    drop_waiting_requests(context, folder, sid, waiting);
  return deleted;
}

Result<JsonText> delete_closed_chat(CommandContext& context, const std::string& folder,
                                    const std::string& sid) {
  // The stopped turn's last lines go into the chat's folder as it ends: the folder goes only
  // after them, or they bring it back without its record.
  if (stop_chat(context, sid, "the chat was deleted", platform::StopCause::ChatDeleted))
    // A turn still there after the wait is a stall its claim reports; the deletion goes on.
    (void)context.platform.turns.wait_running_turn_gone(sid, std::chrono::seconds(10));
  end_chat_side_work(context.app.side_work, context.app.kept_agents, sid);
  cancel_chat_chain(context, sid);
  const std::optional<records::Session> successor = TRY(turn::hide_chat(context.turn, folder, sid));
  auto desktop = std::make_shared<platform::ShellServices>(platform::DesktopPlaces::of_current_user(),
                                                           std::this_thread::get_id(), context.clock, context.log);
  // A sync of an imported chat (its opening's, an export's) writes into the chat's folder too: the
  // folder goes while none runs, or the sync's lines bring it back without its record.
  Result<void> deleted;
  harness::without_history_syncs([&] {
    deleted = store::mark_chat_deleted(
        context.data, folder, sid,
        [&desktop](const std::filesystem::path& path) { return desktop->move_to_recycle_bin(path); });
  });
  TRY(deleted);
  end_chat_leftovers(context.app.side_work, sid);
  emit_event(context, "lumo://sessions-synced", base::compact_json(Json{{"folder", folder}}));
  return maybe_chat_reply(successor);
}

// An imported chat shows what its agent's own history holds: the transcript is brought up to
// date on a worker while the windows are told it loads ("lumo://history", loading true, then
// false whatever the sync did), and the page reads it again at the end. A chat whose turn runs
// was synced as the turn began, and what the agent writes meanwhile is recorded by the turn.
void sync_opened_history(CommandContext& context, const std::string& folder, const std::string& sid) {
  context.runtime.spawn_blocking([&context, folder, sid] {
    if (context.platform.turns.running_turn(sid)) return;
    const auto loading = [&](bool on) {
      emit_event(context, "lumo://history", base::compact_json(Json{{"sid", sid}, {"loading", on}}));
    };
    loading(true);
    // The sync reports nothing: the page shows what the transcript then holds.
    (void)harness::sync_agent_history(context.data, folder, sid);
    loading(false);
  });
}

}  // namespace

void add_chat_open_commands(CommandRegistry& registry) {
  registry.add_sync(
      "session_open",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        const store::ChatInMaking opened = TRY(chat_to_open(context, folder, sid));
        const records::Session& chat = opened.record;
        if (chat.imported) sync_opened_history(context, folder, chat.id);
        turn::activate_chat(context.turn, folder, chat);
        turn::note_chat_switch_to_voice({context.data, context.runtime, context.voice.live.note_voices()}, folder, chat);
        return chat_reply(chat);
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "session_show",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        const records::Session chat =
            TRY(store::change_session(context.data, folder, sid, [](records::Session& c) {
              c.hidden = false;
              return Result<store::Save>(store::Save::Yes);
            }));
        turn::activate_chat(context.turn, folder, chat);
        return chat_reply(chat);
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "session_hide",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        return maybe_chat_reply(TRY(turn::hide_chat(context.turn, folder, sid)));
      },
      SyncThread::BlockingPool);

  // Only "project" and "top" pin; any other place (letter case counts) unpins.
  registry.add_sync(
      "session_pin",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto place = TRY(args.optional<std::string>("place"));
        if (place && *place != "project" && *place != "top") place.reset();
        auto pinned = store::set_session_pinned(
            context.data, folder, sid, place ? std::optional<std::string_view>(*place) : std::nullopt);
        if (!pinned)
          return pinned.error().kind() == base::ErrorKind::NotFound ? Error("no such chat") : pinned.error();
        return chat_reply(*pinned);
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "session_rename",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto title = TRY(args.get<std::string>("title"));
        return chat_reply(TRY(context.store.titles.set_chat_title(folder, sid, title)));
      },
      SyncThread::BlockingPool);

  registry.add_blocking("session_new", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto harness = TRY(args.optional<std::string>("harness"));
    auto workspace = TRY(args.get<std::string>("workspace"));
    if (harness && *harness != "auto" && !records::parse_harness_id(*harness))
      return Error(fmt::format("unknown harness: {}", *harness));
    return BlockingJob([&context, folder = std::move(folder), harness = std::move(harness),
                        workspace = std::move(workspace)]() -> Result<JsonText> {
      std::string agent;
      if (harness && *harness != "auto")
        agent = *harness;
      else
        agent = records::harness_id_text(TRY(turn::default_agent_for_new_chat(context.turn, folder)).agent);
      const store::ChatInMaking made =
          TRY(workspace == "new" ? turn::new_chat_in_reserved_workspace(context.turn, folder, agent)
                                 : turn::new_chat_session(context.turn, folder, agent, workspace));
      const records::Session& chat = made.record;
      turn::activate_chat(context.turn, folder, chat);
      return chat_reply(chat);
    });
  });

  registry.add_blocking("session_archive", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto archived = TRY(args.get<bool>("archived"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), archived]() {
      return archive_chat(context, folder, sid, archived);
    });
  });

  registry.add_blocking("session_delete", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid)]() {
      return delete_chat(context, folder, sid);
    });
  });
}

}  // namespace lumo::commands
