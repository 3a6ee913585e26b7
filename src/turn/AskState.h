// The question cards of all chats: every agent question, tool permission request and plan
// approval waits here as a card until it is answered or dropped. At most one card, the current
// card, is shown in the question window; each chat's cards are answered one at a time, oldest
// first, and among chats the oldest card that is not put aside goes first. One lock guards the
// cards; it is held only for short reads and writes, never while a window, the voice or an
// answer is waited on.
#pragma once

#include "base/Channel.h"
#include "records/JsonValue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

// Carries a card's one answer to its creator; closed without an answer when the card is dropped.
using AnswerChannel = base::Channel<records::JsonValue>;

// Who may answer a card. A card whose yes lets the project's own code run (its set-up script)
// takes its answer only from the user's click or key in the question window: the voice model
// hears more than the user and must never consent for them.
enum class CardAnswers {
  WindowOrVoice,
  WindowOnly,
};

// The current card's request and chat.
struct CurrentCard {
  records::JsonValue request;
  std::optional<std::string> sid;
  CardAnswers answers = CardAnswers::WindowOrVoice;
};

// What a removal did: whose card went, and whether another card became current.
struct CardsChanged {
  std::optional<std::string> sid;
  bool chosen = false;
};

// A card's request and chat after the window moved on it, with the question now on screen.
struct SteppedCard {
  records::JsonValue request;
  std::optional<std::string> sid;
  std::size_t step = 0;
};

// A copy of the card a voice's answer is for, as it was when the voice's words came.
struct VoiceCard {
  std::uint64_t id = 0;
  std::optional<std::string> sid;
  std::size_t step = 0;
  records::JsonValue request;
  CardAnswers answers = CardAnswers::WindowOrVoice;
};

// What recording one answer did: the card's next unanswered question, or, once every question has
// its answer, all the answers in question order.
struct RecordedStep {
  std::optional<std::size_t> next;
  std::vector<records::JsonValue> answers;  // when next is none
};

class AskState {
 public:
  AskState();
  ~AskState();
  AskState(const AskState&) = delete;
  AskState& operator=(const AskState&) = delete;

  // The next card id: 1 for the first card of a run, never reused.
  std::uint64_t next_card_id() { return ++m_next_id; }

  // Adds a card for `request` (an object holding "questions" and "ask_id" = `id`) and, when none
  // is current, picks the current card. True when the new card is now the current one; nullopt
  // (no card made) once answer_all has closed the store.
  std::optional<bool> add_card(std::uint64_t id, std::optional<std::string> sid, records::JsonValue request,
                               std::shared_ptr<AnswerChannel> waiter,
                               CardAnswers answers = CardAnswers::WindowOrVoice);

  bool card_exists(std::string_view sid) const;
  std::optional<CurrentCard> current_card() const;
  std::optional<std::string> current_chat() const;
  std::size_t card_count() const;

  // Answers every card of the chat with `answer` (when given) and removes them; nullopt when the
  // current card was not the chat's (or there was none), else the chat and whether another card
  // became current.
  std::optional<CardsChanged> remove_chat_cards(std::string_view sid, const records::JsonValue* answer);
  // Removes one card, sending `answer` to its creator (null: the creator sees the card dropped).
  // The chat's next card shows again when the removed card was current, else inherits its hidden
  // state. nullopt when no card has that id.
  std::optional<CardsChanged> resolve_ask_card(std::uint64_t id, const records::JsonValue* answer);
  // resolve_ask_card for the current card when its id is `id`; nullopt (nothing done) otherwise.
  std::optional<CardsChanged> resolve_current(std::uint64_t id, const records::JsonValue& answer);
  // Answers every card with `answer`, removes them all and closes the store to new cards (Lumo
  // quits); gives how many there were.
  std::size_t answer_all(const records::JsonValue& answer);
  // After the question window failed to open: drops the current card without an answer, or,
  // when none is current (someone answered meanwhile), picks one. True when a card is current
  // afterwards.
  bool drop_current_or_choose();

  // The window's moves on a card.
  std::optional<SteppedCard> step_card(std::uint64_t id, std::size_t index, const records::JsonValue& answer);
  std::optional<SteppedCard> goto_step(std::uint64_t id, std::size_t step);
  // Puts the current card aside; nullopt when none is current.
  std::optional<CardsChanged> hide_current();
  // Brings the chat's oldest card back on screen (a card that was not current starts afresh);
  // nullopt when the chat has no card, else whether it was already the current card.
  std::optional<bool> reopen(std::string_view sid);
  // The card that the voice labelled `voice_label` answers: the current card; else the oldest card
  // that is first of its chat and whose voice is that voice ("router" for every card while
  // `cross_chat` holds, else the card's chat id; a card without chat has no voice of its own).
  std::optional<VoiceCard> card_for_voice(std::string_view voice_label, bool cross_chat) const;
  // The voice's answers. Puts `answer` on the card's question `step` when that question is still
  // the one on show and moves the card to its next unanswered question; nullopt (nothing changed)
  // when the card is gone, has moved to another question or takes its answers from the window
  // only.
  std::optional<RecordedStep> record_step_answer(std::uint64_t id, std::size_t step, records::JsonValue answer);
  // Resolves a fully answered card with `answer` when it is the current card, or, with none
  // current, the oldest of its chat; nullopt (nothing done) otherwise, and always for a card that
  // takes its answers from the window only.
  std::optional<CardsChanged> resolve_answered(std::uint64_t id, const records::JsonValue& answer);

  // {"sid", "ask_id", "question", "count", "hidden"} of the chat's oldest card; null when none.
  records::JsonValue pending_for(std::string_view sid) const;
  // The first question's text of the chat's oldest card ("a question" when it is not text).
  std::optional<std::string> pending_question_text(std::string_view sid) const;

 private:
  struct Cards;
  std::unique_ptr<Cards> m_cards;
  std::atomic<std::uint64_t> m_next_id = 0;
};

}  // namespace lumo::turn
