#include "commands/EmptyChatRuns.h"

#include "base/Runtime.h"
#include "commands/AppServices.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "platform/DataFolder.h"
#include "platform/RequestQueue.h"
#include "platform/Services.h"
#include "terminal/RunScripts.h"
#include "terminal/Services.h"
#include "voice/Services.h"
#include "voice/VoiceStart.h"
#include "voice/live/VoiceRegistry.h"

namespace lumo::commands {

namespace {

// The chat's hold in the groups above the turns, from the command context.
class ContextChatHolds final : public turn::EmptyChatNeighbours {
 public:
  explicit ContextChatHolds(CommandContext& context) : m_context(context) {}
  bool chat_in_use(std::string_view sid) override {
    if (!m_context.platform.request_queue.chat_queue_get(sid).empty()) return true;
    // A run the user started (a dev server to look at first) goes on: at the quit they may have
    // chosen to keep it going after Lumo.
    if (m_context.terminal.runs.chat_run_goes(sid)) return true;
    // Files waiting for the chat's next spoken request.
    return !m_context.voice.live.registry().voice_attachments_of(sid).empty();
  }
  void before_remove(std::string_view sid) override {
    m_context.app.side_work.close_chat_terminals(sid);
    m_context.app.side_work.stop_run_in_background(sid);
  }
  void chats_removed() override { m_context.voice.live.spawn_reconcile_voices(); }

 private:
  CommandContext& m_context;
};

}  // namespace

std::size_t EmptyChatRuns::remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment) {
  return remove_empty_chats(context, moment, context.data.clock().now_unix_ms());
}

std::size_t EmptyChatRuns::remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment,
                                              std::uint64_t asked_at_ms) {
  ContextChatHolds holds(context);
  return m_sweep.remove_empty_chats(context.turn, holds, moment, asked_at_ms);
}

void EmptyChatRuns::spawn_remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment) {
  const std::uint64_t asked_at_ms = context.data.clock().now_unix_ms();
  context.runtime.spawn_blocking([this, &context, moment, asked_at_ms] {
    // The count removed answers the command; here only the sweep itself counts.
    (void)remove_empty_chats(context, moment, asked_at_ms);
  });
}

void EmptyChatRuns::chat_made_active(CommandContext& context) {
  spawn_remove_empty_chats(context, records::EmptyChatTrigger::Visit);
}

ChatVisits& no_chat_visits() {
  struct NoChatVisits final : ChatVisits {
    void chat_made_active(CommandContext&) override {}
  };
  static NoChatVisits none;
  return none;
}

}  // namespace lumo::commands
