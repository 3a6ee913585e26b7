#include "commands/ChatResumeCommands.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "chains/AutoContinue.h"
#include "commands/CommandRegistry.h"
#include "platform/TurnRegistry.h"
#include "store/AutoResumeList.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/MergedWork.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

constexpr std::string_view kChatGone = "That chat isn't here any more.";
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

}  // namespace

void add_chat_resume_commands(CommandRegistry& registry) {
  // What still runs for the chat: its in-app terminals, then its run script until it exits.
  registry.add_sync(
      "chat_busy",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const ChatKey key = TRY(chat_key(args));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::string& item : context.workspace.chat_activity.busy_items(key.sid))
          list.push_back(std::move(item));
        return JsonText{base::compact_json(list)};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "resume_now",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        const ChatKey key = TRY(chat_key(args));
        // Counted before any check, so a refused continuation is counted too.
        note_chat_action(context, "resume_now");
        // A chat that is gone has nothing to continue; its plan goes with the continuation's next pass.
        auto chat = store::load_session(context.data, key.folder, key.sid);
        if (!chat) return Error(std::string(kChatGone));
        if (context.platform.turns.running_turn(key.sid)) return Error("This chat is working already.");
        std::optional<records::Plan> plan = TRY(store::take_auto_resume(context.data, key.sid));
        if (!plan)
          plan = records::Plan{key.folder, key.sid, chat->harness, "default", context.clock.now_unix_ms(), 0};
        context.chains.auto_continue.launch_auto_continue(*plan);
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "resume_cancel",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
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
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
