#include "commands/ChatResumeCommands.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "platform/TurnRegistry.h"
#include "records/WorkingAgent.h"
#include "store/AutoResumeList.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/TurnRunner.h"
#include "workspace/MergedWork.h"
#include "workspace/WorkspaceAnalytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

constexpr std::string_view kContinueRequest = "Your usage limit has reset — check where you got to and continue.";
constexpr std::string_view kNoContinueNote = "You chose not to continue automatically when the limit resets.";

struct ChatKey {
  std::string folder;
  std::string sid;
};

Result<ChatKey> chat_key(const Args& args) {
  // One by one: a TRY that returns from inside a braced list would leak the members made before it.
  ChatKey key;
  key.folder = TRY(args.get<std::string>("folder"));
  key.sid = TRY(args.get<std::string>("sid"));
  if (!base::is_valid_chat_id(key.sid)) return Error("invalid chat id");
  return key;
}

void note_chat_action(CommandContext& context, std::string_view action) {
  context.workspace.analytics.track_action("chat_action", action, nlohmann::ordered_json::object());
}

// Continues the chat with the limit's request on a worker of its own: the request is not shown as
// the user's, and the note that Lumo continued goes into the chat when the turn starts.
void start_continuation(CommandContext& context, const records::Plan& plan) {
  turn::TurnRunner* runner = &context.turn.runner;
  const platform::DataFolder* data = &context.data;
  base::Logger* log = &context.log;
  context.runtime.spawn_blocking(
      [runner, data, log, plan] {
        turn::TurnOptions options;
        nlohmann::ordered_json resumed = nlohmann::ordered_json::object();
        resumed["kind"] = "resumed";
        resumed["text"] = fmt::format("Your {} usage limit reset — Lumo continued this chat.",
                                      records::agent_display_name(plan.harness));
        options.on_started = [data, folder = plan.folder, resumed](std::string_view sid) {
          store::append_transcript_entry(*data, folder, sid, resumed);
        };
        turn::TurnReply reply = runner->start_turn(plan.folder, plan.sid, std::string(kContinueRequest), false, true,
                                                   std::nullopt, std::move(options),
                                                   turn::TurnOrigin{.origin = "auto_continue"});
        if (reply.failure)
          log->line(fmt::format("[lumo] continue after the limit ({}): {}", plan.sid, *reply.failure));
      },
      [](base::BlockingEnd) {});
}

}  // namespace

void add_chat_resume_commands(CommandRegistry& registry) {
  // What still runs for the chat: its in-app terminals, then its run script until it exits.
  registry.add_sync("chat_busy", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    const ChatKey key = TRY(chat_key(args));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::string& item : context.workspace.chat_activity.busy_items(key.sid))
      list.push_back(std::move(item));
    return JsonText{base::compact_json(list)};
  });

  registry.add_sync("resume_now", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    const ChatKey key = TRY(chat_key(args));
    note_chat_action(context, "resume_now");
    if (context.platform.turns.running_turn(key.sid)) return Error("This chat is working already.");
    std::optional<records::Plan> plan = TRY(store::take_auto_resume(context.data, key.sid));
    if (!plan) {
      auto chat = store::load_session(context.data, key.folder, key.sid);
      plan = records::Plan{key.folder, key.sid, chat ? chat->harness : "claude", "default",
                           context.clock.now_unix_ms(), 0};
    }
    start_continuation(context, *plan);
    return JsonText{"null"};
  });

  registry.add_sync("resume_cancel", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    const ChatKey key = TRY(chat_key(args));
    note_chat_action(context, "resume_cancel");
    std::optional<records::Plan> plan = TRY(store::take_auto_resume(context.data, key.sid));
    if (plan) {
      nlohmann::ordered_json note = nlohmann::ordered_json::object();
      note["kind"] = "note";
      note["text"] = kNoContinueNote;
      store::append_transcript_entry(context.data, key.folder, key.sid, std::move(note));
    }
    return JsonText{"null"};
  });
}

}  // namespace lumo::commands
