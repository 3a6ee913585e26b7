#include "commands/TurnCommands.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "commands/CommandRegistry.h"
#include "platform/LiveEvents.h"
#include "harness/registry/TurnFailure.h"
#include "records/HarnessId.h"
#include "records/SlashCommands.h"
#include "records/TurnResults.h"
#include "store/ChatStore.h"
#include "turn/RequestSending.h"
#include "turn/SlashCommandCache.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace lumo::commands {

void add_turn_commands(CommandRegistry& registry) {
  // Answers when the turn has ended, or at once when the request was queued or steered. The chat
  // named goes by its id: the project's active chat may be another by the time the request goes
  // (the user opened one meanwhile); without one the request goes to the active chat.
  registry.add_blocking("chat_send", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    turn::TypedRequest request;
    request.folder = TRY(args.get<std::string>("folder"));
    request.sid = TRY(args.optional<std::string>("sid"));
    if (request.sid && !base::is_valid_chat_id(*request.sid)) return Error("invalid chat id");
    request.text = TRY(args.get<std::string>("text"));
    request.attachments = TRY(args.optional<std::vector<std::string>>("paths")).value_or(std::vector<std::string>{});
    request.queue = TRY(args.optional<bool>("queue")).value_or(false);
    if (auto at = TRY(args.optional<std::uint64_t>("at"))) request.at = static_cast<std::size_t>(*at);
    return BlockingJob([&context, request = std::move(request)]() -> Result<JsonText> {
      auto sent = TRY(context.turn.sender.send_typed_request(request));
      nlohmann::ordered_json reply = nlohmann::ordered_json::object();
      reply["mode"] = sent.mode;
      if (sent.id) reply["id"] = *sent.id;
      return JsonText{base::compact_json(reply)};
    });
  });

  // The agent's slash commands for the input's menu: the project's list, else the shared one.
  registry.add_sync(
      "agent_commands",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto harness = TRY(args.get<std::string>("harness"));
        const auto agent = records::parse_harness_id(harness);
        std::vector<records::Cmd> commands;
        if (agent) commands = context.turn.slash_commands.agent_slash_commands(folder, *agent);
        base::JsonWriter writer;
        writer.begin_array();
        for (const records::Cmd& command : commands)
          records::ValueWriter<records::Cmd>::write(writer, command);
        writer.end_array();
        return JsonText{writer.take()};
      },
      SyncThread::BlockingPool);

  // Puts back a waiting request the user edited or moved; answers when a turn it started has ended.
  registry.add_blocking("chat_requeue", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto text = TRY(args.get<std::string>("text"));
    auto paths = TRY(args.optional<std::vector<std::string>>("paths")).value_or(std::vector<std::string>{});
    const auto at = static_cast<std::size_t>(TRY(args.get<std::uint64_t>("at")));
    if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), text = std::move(text),
                        paths = std::move(paths), at]() mutable -> Result<JsonText> {
      if (!store::load_session(context.data, folder, sid)) return Error("no such session: " + sid);
      TRY(context.turn.sender.requeue_request(folder, sid, text, std::move(paths), at));
      return JsonText{"null"};
    });
  });

  registry.add_sync("session_live", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto sid = TRY(args.get<std::string>("sid"));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const records::JsonValue& event : context.platform.live_events.session_live(sid))
      list.push_back(event.get());
    return JsonText{base::compact_json(list)};
  });

  registry.add_sync(
      "chat_unqueue",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto id = TRY(args.get<std::string>("id"));
        if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
        return JsonText{context.turn.sender.chat_unqueue(folder, sid, id) ? "true" : "false"};
      },
      SyncThread::BlockingPool);

  // One whole turn in the project's active chat (a new Claude Code chat when it has none), started
  // at once rather than through the chat's queue; answers when the turn has ended.
  registry.add_blocking("claude_turn", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto prompt = TRY(args.get<std::string>("prompt"));
    return BlockingJob([&context, folder = std::move(folder),
                        prompt = std::move(prompt)]() mutable -> Result<JsonText> {
      auto started = std::make_shared<std::optional<std::string>>();
      turn::TurnOptions options;
      options.on_started = [started](std::string_view sid) { *started = std::string(sid); };
      const turn::TurnReply reply =
          context.turn.runner.start_turn(folder, std::nullopt, std::move(prompt), /*record_request=*/true,
                                         /*announce=*/true, std::nullopt, std::move(options));
      // Only a turn that could not begin is refused; an agent's failure is the turn's outcome.
      if (reply.failure && (reply.failure_kind == harness::TurnFailureKind::ChatGone ||
                            reply.failure_kind == harness::TurnFailureKind::UnknownHarness))
        return Error(*reply.failure);
      records::ClaudeTurnReply result{.result = reply.failure.value_or(reply.text),
                                      .is_error = reply.is_error || reply.failure.has_value()};
      if (*started)
        if (auto chat = store::load_session(context.data, folder, **started))
          result.session_id = chat->harness_session_id;
      return JsonText{records::claude_turn_response(result)};
    });
  });
}

}  // namespace lumo::commands
