// Asking the user: a request to ask something becomes a question card, is put before the user in
// the question window (with a note to the chat's voice) and waits, without a time limit, until
// the card is answered, cancelled with its chat, or dropped because the window could not open.
// The window's moves on a card (step, go to, hide, reopen, submit) and the cancellations when an
// agent no longer needs an answer are here too.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "base/Thread.h"
#include "records/JsonValue.h"
#include "turn/AskState.h"
#include "turn/CardTexts.h"
#include "turn/QuestionSeams.h"
#include "turn/TurnNeighbours.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

// The cancel messages, by occasion.
inline constexpr std::string_view kTurnEnded = "the agent's turn ended";
inline constexpr std::string_view kChatDeleted = "the chat was deleted";
inline constexpr std::string_view kChatArchived = "the chat was archived";
inline constexpr std::string_view kProcessEnded = "the agent's process ended";
inline constexpr std::string_view kLumoQuitting = "Lumo is quitting";

class QuestionFlow {
 public:
  // All must outlive the flow. Without analytics, a card shown and its answer are not recorded;
  // without the attention list, a chat with a card is not listed as waiting for the user.
  QuestionFlow(AskState& cards, AskSurface& surface, ChatFacts& chats, base::Logger& log,
               platform::Analytics* analytics = nullptr, ChatAttention* attention = nullptr);
  // Waits for the threads that show the next card.
  ~QuestionFlow();
  QuestionFlow(const QuestionFlow&) = delete;
  QuestionFlow& operator=(const QuestionFlow&) = delete;

  AskState& cards() { return m_cards; }

  // Checks the request (an object with a "questions" list, or a bare list), makes its card and
  // blocks until it is answered. Must not run on the window thread or under a lock. A card is
  // made for no chat only when `sid` is none; nothing falls back to another chat. `answers`
  // says whether the voice may answer it too.
  AskOutcome ask_user_questions(const std::optional<std::string>& sid, const records::JsonValue& request,
                                CardAnswers answers = CardAnswers::WindowOrVoice);

  // Shows the current card: the voice note, then the window; a window that fails to open drops
  // its card and the next one is tried.
  void show_question_window();
  // After a removal: shows the new current card on a thread of its own, or syncs the window.
  void after_cards_changed(bool chosen);
  // Hides the window when no card is current; tells the windows whether a question is put aside.
  void sync_ask_window();

  // Answers every card of the chat with the cancel answer carrying `message`.
  void cancel_chat_questions(std::string_view sid, std::string_view message);
  // The same when the user stopped the chat's turn: "The user stopped the turn.".
  void cancel_chat_questions_on_stop(std::string_view sid);
  // Answers every card as cancelled because Lumo quits, so no asker is left without an answer.
  void cancel_all_for_quit();

  // The window's commands.
  // The current card's request with "chat" set to the chat's title ("New chat" without one);
  // null when no card is current.
  records::JsonValue ask_get();
  void ask_step(std::uint64_t ask_id, std::uint64_t index, const records::JsonValue& answer);
  void ask_goto(std::uint64_t ask_id, std::uint64_t step);
  void ask_hide();
  // The user closes the question window: while a card is current the window stays and the card
  // is minimised (ask_hide), never cancelled, and false comes back; with none, true (it closes).
  bool ask_window_close_requested();
  // Answers the current card when `answers` names it by "ask_id"; fails with "No card named."
  // when "ask_id" is missing or not a non-negative integer.
  Result<void> ask_submit(const records::JsonValue& answers);
  Result<void> reopen_question_window(std::string_view sid);

  // The user's spoken answer, from the voice labelled `voice_label`, to the question on show of the
  // card waiting for that voice (`cross_chat`: one voice serves several chats). Records it,
  // tells the question window, and moves on to the card's next question or, after the last one,
  // lets the agent go on. Gives the text for the voice: what was recorded and what comes next, or
  // why nothing was (a card the window alone may answer is never answered here).
  Result<std::string> answer_ask_by_voice(std::string_view voice_label, std::string_view answer, bool cross_chat);

 private:
  void emit_hidden(const std::optional<std::string>& sid, bool hidden);
  void answer_question_card(const std::optional<std::string>& sid, const records::JsonValue& answer);
  void spawn(std::function<void()> body);

  AskState& m_cards;
  AskSurface& m_surface;
  ChatFacts& m_chats;
  base::Logger& m_log;
  platform::Analytics* m_analytics;
  ChatAttention* m_attention;
  // Each window opening's thread is joined when it has ended and another starts.
  base::WorkerThreads m_threads;
};

// Checks a question request; the first fault found, as the asker hears it.
Result<void> check_question_request(const records::JsonValue& request);

}  // namespace lumo::turn
