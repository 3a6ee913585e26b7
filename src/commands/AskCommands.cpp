#include "commands/AskCommands.h"

#include "commands/ChatSideWork.h"
#include "commands/CommandRegistry.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "turn/ReviewState.h"

namespace lumo::commands {

void add_ask_commands(CommandRegistry& registry) {
  registry.add_sync(
      "ask_get",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.turn.questions.ask_get().dump()};
      },
      SyncThread::Any);
  registry.add_sync("ask_step", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto ask_id = TRY(args.get<std::uint64_t>("askId"));
    auto index = TRY(args.get<std::uint64_t>("index"));
    auto answer = TRY(args.get<records::JsonValue>("answer"));
    context.turn.questions.ask_step(ask_id, index, answer);
    return JsonText::null();
  });
  registry.add_sync("ask_goto", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto ask_id = TRY(args.get<std::uint64_t>("askId"));
    auto step = TRY(args.get<std::uint64_t>("step"));
    context.turn.questions.ask_goto(ask_id, step);
    return JsonText::null();
  });
  registry.add_sync("ask_hide", [](CommandContext& context, const Args&) -> Result<JsonText> {
    context.turn.questions.ask_hide();
    return JsonText::null();
  });
  // Closing a chat: its terminals and run script end; the agent keeps working. The folder is not
  // needed: a chat id names the chat.
  registry.add_sync(
      "chat_end",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        context.app.side_work.close_chat_terminals(sid);
        context.app.side_work.stop_run_in_background(sid);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "ask_submit",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto answers = TRY(args.get<records::JsonValue>("answers"));
        TRY(context.turn.questions.ask_submit(answers));
        return JsonText::null();
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "ask_pending_for",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto sid = TRY(args.get<std::string>("sid"));
        return JsonText{context.turn.questions.cards().pending_for(sid).dump()};
      },
      SyncThread::Any);
  registry.add_sync(
      "review_get",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.turn.review.get().dump()};
      },
      SyncThread::Any);
  // The window's decision: approved (with the request text, and a chat the user picked) or not.
  registry.add_sync(
      "review_submit",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto approved = TRY(args.get<bool>("approved"));
        auto text = TRY(args.get<std::string>("text"));
        auto sid = TRY(args.optional<std::string>("sid"));
        const bool gone = approved && context.turn.reviews.approved_chat_gone(sid);
        context.turn.reviews.send_reviewed_request(approved, text, sid);
        // The decision is taken either way (the window empties and closes); the page and the
        // voice hear that the request went nowhere.
        if (gone) return Error(std::string(turn::kReviewedChatGone));
        return JsonText::null();
      },
      SyncThread::BlockingPool);
  // The front end's own questions, on behalf of the app's active chat (there may be none): the
  // card waits in line with the agents' cards, and the invoke answers with what the user submits.
  registry.add_blocking("ask_user", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto questions = TRY(args.get<records::JsonValue>("questions"));
    turn::QuestionFlow* flow = &context.turn.questions;
    std::optional<std::string> sid = context.turn.active_chat.active_chat_id();
    return BlockingJob([flow, sid = std::move(sid), questions = std::move(questions)]() -> Result<JsonText> {
      turn::AskOutcome outcome = flow->ask_user_questions(sid, questions);
      if (!outcome.answered) return Error(std::move(outcome.error));
      return JsonText{outcome.answer.dump()};
    });
  });
  registry.add_blocking("ask_reopen", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto sid = TRY(args.get<std::string>("sid"));
    turn::QuestionFlow* flow = &context.turn.questions;
    return BlockingJob([flow, sid = std::move(sid)]() -> Result<JsonText> {
      TRY(flow->reopen_question_window(sid));
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
