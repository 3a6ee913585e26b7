/*
 * Registers three commands that move a chat's work to a new chat or another agent. Each handler
 * reads its arguments first, so a bad one ends the call before any chat is touched. The fork and
 * the hand-over then return a job for the blocking pool, while the change of agent in place does
 * its work inside the handler. Each replies with the resulting chat as JSON, and the fork also
 * emits events to the windows.
 */
#include "commands/ForkCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "platform/TurnRegistry.h"
#include "records/ChatSearch.h"
#include "shell/Shell.h"
#include "snapshot/ChatFork.h"
#include "store/ChatStore.h"
#include "store/Services.h"
#include "turn/AgentSwitch.h"
#include "turn/TurnNeighbours.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

// The fork becomes the active chat before either event goes out, so a listener that asks for the
// active chat on hearing one already gets the new chat. The first event carries the whole session,
// the second only its folder.
void announce_fork(CommandContext& context, std::string_view folder, const records::Session& chat) {
  context.turn.active_chat.activate_chat(folder, chat.id);
  context.shell.emit("lumo://session-changed", JsonText{records::session_response(chat)});
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["folder"] = std::string(folder);
  context.shell.emit("lumo://project-changed", JsonText{base::compact_json(payload)});
}

}  // namespace

void add_fork_commands(CommandRegistry& registry) {
  registry.add_blocking("chat_fork", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto at = TRY(args.get<std::uint64_t>("at"));
    auto mode = TRY(args.get<std::string>("mode"));
    // Any text other than "after" forks before the point `at`, with no error for an unknown mode.
    const bool after = mode == "after";
    // Tracked ahead of the running-turn check, so a refused fork counts too.
    context.workspace.analytics.track_action("chat_action", after ? "fork_after" : "fork_before",
                                             nlohmann::ordered_json::object());
    if (context.platform.turns.running_turn(sid))
      return Error("Wait until the agent has finished in this chat");
    // The job runs after this handler has returned: it owns its strings, while `context` is only
    // referenced and must outlive it.
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), at, after]() -> Result<JsonText> {
      auto fork = TRY(snapshot::fork_chat(context.workspace, context.harness.history_cut,
                                          context.store.chats_being_made, folder, sid, at, after));
      // A failed fork has already left the job through TRY, so nothing is activated or announced
      // here for it.
      announce_fork(context, folder, fork.session);
      return JsonText{records::chat_fork_response(fork)};
    });
  });

  registry.add_sync(
      "session_set_harness",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto harness = TRY(args.get<std::string>("harness"));
        // The running turn goes on with the agent it began with, under a chat that would name
        // another: its cards and its end would belong to neither.
        if (context.platform.turns.running_turn(sid))
          return Error("Wait until the agent has finished in this chat");
        auto chat = TRY(turn::set_chat_harness(context.turn, folder, sid, harness));
        return JsonText{records::session_response(chat)};
      },
      SyncThread::BlockingPool);

  // The hand-over reads the old chat's workspace through git: off the event loop.
  registry.add_blocking("session_switch", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    turn::AgentSwitch request;
    request.agent = TRY(args.get<std::string>("harness"));
    request.model = TRY(args.optional<std::string>("model"));
    request.text = TRY(args.optional<std::string>("text"));
    // Left out, `closeOld` counts as false.
    request.close_old = TRY(args.optional<bool>("closeOld")).value_or(false);
    request.activate = true;
    request.by = "handoff";
    return BlockingJob(
        [&context, folder = std::move(folder), request = std::move(request)]() mutable -> Result<JsonText> {
          // The active chat is looked up when the job runs, not when the command arrives. With
          // none active, `request.old` keeps its default. Filling it in here is why the lambda is
          // mutable.
          const std::optional<std::string> active = context.turn.active_chat.active_chat_id();
          if (active) request.old = store::load_session(context.data, folder, *active);
          auto chat = TRY(turn::switch_chat_agent(context.turn, folder, request));
          return JsonText{records::session_response(chat)};
        });
  });
}

}  // namespace lumo::commands
