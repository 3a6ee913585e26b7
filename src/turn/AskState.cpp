/*
 * Keeps the waiting cards in arrival order in one vector and remembers the current one by its id.
 * The public methods that touch the cards take the mutex first and then work through the helpers
 * of Cards, which don't lock. A card enters through add_card, gathers answers through step_card or
 * record_step_answer, and leaves through resolve, remove_chat_cards or answer_all, which send its
 * waiter the answer or just close it. The current card is always the oldest of its chat, because
 * choose and reopen pick no other and new cards go to the end.
 */
#include "turn/AskState.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ChatTurnStop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

// Gives 0 when the request is no object or its "questions" is absent or no array. Such a card gets
// no answer slots, so step_card, goto_step and record_step_answer refuse every step on it.
std::size_t question_count(const records::JsonValue& request) {
  const Json& value = request.get();
  auto questions = value.is_object() ? value.find("questions") : value.end();
  return value.is_object() && questions != value.end() && questions->is_array() ? questions->size() : 0;
}

}  // namespace

struct AskState::Cards {
  struct Card {
    // May be null; send_answer then does nothing.
    std::shared_ptr<AnswerChannel> waiter;
    std::vector<std::optional<records::JsonValue>> answers;  // one slot per question
    std::optional<std::string> sid;
    records::JsonValue request;
    std::uint64_t id = 0;
    // The question on show: below answers.size(), or 0 for a card without questions.
    std::size_t step = 0;
    // Set when the card is put aside by hide_current or pushed off screen by reopen; choose passes
    // over it.
    bool hidden = false;
    CardAnswers answered_by = CardAnswers::WindowOrVoice;
  };

  static void send_answer(Card& card, const records::JsonValue* answer) {
    if (!card.waiter) return;
    // A creator that stopped waiting is no fault: the answer is dropped.
    if (answer) (void)card.waiter->send(*answer);
    // Closing follows the send and also happens without one, which is how the creator of a dropped
    // card learns of it.
    card.waiter->close();
  }

  // Mutable so that the const readers can lock it. One thread can't take it twice, so the helpers
  // below leave locking to their caller.
  mutable std::mutex mutex;
  std::optional<std::uint64_t> current;
  std::vector<Card> list;
  bool closed = false;

  std::optional<std::size_t> index_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == id) return i;
    return std::nullopt;
  }
  const Card* current_card() const {
    if (!current) return nullptr;
    auto index = index_of(*current);
    return index ? &list[*index] : nullptr;
  }
  // The oldest card of `sid`'s group (cards without chat form one group).
  const Card* first_of_group(const std::optional<std::string>& sid) const {
    for (const Card& card : list)
      if (card.sid == sid) return &card;
    return nullptr;
  }
  Card* first_of_group(const std::optional<std::string>& sid) {
    // Dropping const is sound because this overload only runs on a non-const object. The pointer
    // holds until the list next grows or shrinks.
    return const_cast<Card*>(std::as_const(*this).first_of_group(sid));
  }
  // The oldest card that is not put aside and is the oldest of its chat.
  std::optional<std::uint64_t> choose() const {
    for (const Card& card : list) {
      if (card.hidden) continue;
      // Only a chat's oldest card qualifies, so putting it aside silences the whole chat. With
      // card 1 of chat A hidden, card 2 of A and card 3 of B waiting, 2 is passed over and 3 is
      // chosen.
      if (first_of_group(card.sid) == &card) return card.id;
    }
    return std::nullopt;
  }
  std::optional<CardsChanged> resolve(std::uint64_t id, const records::JsonValue* answer) {
    auto index = index_of(id);
    if (!index) return std::nullopt;
    // Moved out before the erase shifts later cards into its place; its waiter, chat and hidden
    // flag are still needed below.
    Card card = std::move(list[*index]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    send_answer(card, answer);
    const bool was_current = current == id;
    if (was_current) current.reset();
    // The erase is done, so this finds the oldest card left in the chat. It must be unhidden
    // before choose runs: with cards 1 and 2 of chat A, 3 of chat B and 1 current, resolving 1
    // makes 2 current, ahead of 3.
    if (Card* next = first_of_group(card.sid)) next->hidden = was_current ? false : card.hidden;
    CardsChanged changed{card.sid, false};
    if (was_current) {
      current = choose();
      changed.chosen = current.has_value();
    }
    return changed;
  }
};

AskState::AskState() : m_cards(std::make_unique<Cards>()) {}
// Defined here because unique_ptr needs the full type of Cards to delete it, and the header only
// declares it.
AskState::~AskState() = default;

std::optional<bool> AskState::add_card(std::uint64_t id, std::optional<std::string> sid, records::JsonValue request,
                                       std::shared_ptr<AnswerChannel> waiter, CardAnswers answers) {
  Cards::Card card;
  // Counted before the request is moved from below.
  card.answers.resize(question_count(request));
  card.answered_by = answers;
  card.waiter = std::move(waiter);
  card.sid = std::move(sid);
  card.request = std::move(request);
  card.id = id;
  std::lock_guard guard(m_cards->mutex);
  // Checked under the lock that answer_all closes the store with, so no card can slip in after the
  // final answers went out.
  if (m_cards->closed) return std::nullopt;
  m_cards->list.push_back(std::move(card));
  // This may pick a card other than the new one. A new card whose chat has an older card put aside
  // waits behind it, and the result is false.
  if (!m_cards->current) m_cards->current = m_cards->choose();
  return m_cards->current == id;
}

bool AskState::card_exists(std::string_view sid) const {
  std::lock_guard guard(m_cards->mutex);
  for (const Cards::Card& card : m_cards->list)
    if (card.sid && *card.sid == sid) return true;
  return false;
}

std::optional<CurrentCard> AskState::current_card() const {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* card = m_cards->current_card();
  if (!card) return std::nullopt;
  return CurrentCard{card->request, card->sid, card->answered_by};
}

std::optional<std::string> AskState::current_chat() const {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* card = m_cards->current_card();
  // A current card without chat gives nullopt too, the same as no current card.
  return card ? card->sid : std::nullopt;
}

std::size_t AskState::card_count() const {
  std::lock_guard guard(m_cards->mutex);
  return m_cards->list.size();
}

std::optional<CardsChanged> AskState::remove_chat_cards(std::string_view sid, const records::JsonValue* answer) {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* current = m_cards->current_card();
  // Worked out before the loop, since erasing leaves the `current` pointer invalid.
  const bool was_current = current && current->sid && *current->sid == sid;
  auto& list = m_cards->list;
  for (auto it = list.begin(); it != list.end();) {
    if (it->sid && *it->sid == sid) {
      Cards::send_answer(*it, answer);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  // Cards may have been removed here all the same; the current card belonged elsewhere and stays,
  // so no choice is needed.
  if (!was_current) return std::nullopt;
  m_cards->current = m_cards->choose();
  return CardsChanged{std::string(sid), m_cards->current.has_value()};
}

std::optional<CardsChanged> AskState::resolve_ask_card(std::uint64_t id, const records::JsonValue* answer) {
  std::lock_guard guard(m_cards->mutex);
  return m_cards->resolve(id, answer);
}

std::optional<CardsChanged> AskState::resolve_current(std::uint64_t id, const records::JsonValue& answer) {
  std::lock_guard guard(m_cards->mutex);
  // An empty `current` differs from every id, so this also covers the case of no current card.
  if (m_cards->current != id) return std::nullopt;
  return m_cards->resolve(id, &answer);
}

std::size_t AskState::answer_all(const records::JsonValue& answer) {
  std::lock_guard guard(m_cards->mutex);
  std::size_t count = m_cards->list.size();
  for (Cards::Card& card : m_cards->list) Cards::send_answer(card, &answer);
  m_cards->list.clear();
  m_cards->current.reset();
  m_cards->closed = true;
  return count;
}

bool AskState::drop_current_or_choose() {
  std::lock_guard guard(m_cards->mutex);
  if (!m_cards->current_card()) {
    m_cards->current = m_cards->choose();
    return m_cards->current.has_value();
  }
  // Null closes the waiter without an answer; resolve then picks the successor, whose presence is
  // the result.
  auto changed = m_cards->resolve(*m_cards->current, nullptr);
  return changed && changed->chosen;
}

std::optional<SteppedCard> AskState::step_card(std::uint64_t id, std::size_t index, const records::JsonValue& answer) {
  std::lock_guard guard(m_cards->mutex);
  auto at = m_cards->index_of(id);
  if (!at) return std::nullopt;
  Cards::Card& card = m_cards->list[*at];
  // Also keeps the subtraction below from wrapping round on a card without questions.
  if (index >= card.answers.size()) return std::nullopt;
  card.answers[index] = answer;
  const std::size_t last = card.answers.size() - 1;
  card.step = std::min(index + 1, last);
  // The last answer is stored, but there is no further question to show. With three questions,
  // index 0 gives step 1, while index 2 leaves the step at 2 and gives nullopt, the same result as
  // for an unknown card or index.
  if (index == last) return std::nullopt;
  return SteppedCard{card.request, card.sid, card.step};
}

std::optional<SteppedCard> AskState::goto_step(std::uint64_t id, std::size_t step) {
  std::lock_guard guard(m_cards->mutex);
  auto at = m_cards->index_of(id);
  if (!at) return std::nullopt;
  Cards::Card& card = m_cards->list[*at];
  if (step >= card.answers.size()) return std::nullopt;
  // Only the position moves; answers already stored stay.
  card.step = step;
  return SteppedCard{card.request, card.sid, card.step};
}

std::optional<CardsChanged> AskState::hide_current() {
  std::lock_guard guard(m_cards->mutex);
  if (!m_cards->current) return std::nullopt;
  auto at = m_cards->index_of(*m_cards->current);
  if (!at) return std::nullopt;
  Cards::Card& card = m_cards->list[*at];
  card.hidden = true;
  CardsChanged changed{card.sid, false};
  m_cards->current = m_cards->choose();
  changed.chosen = m_cards->current.has_value();
  return changed;
}

std::optional<bool> AskState::reopen(std::string_view sid) {
  std::lock_guard guard(m_cards->mutex);
  Cards::Card* found = m_cards->first_of_group(std::string(sid));
  if (!found) return std::nullopt;
  // A card already on screen keeps its step and answers.
  if (m_cards->current == found->id) {
    found->hidden = false;
    return true;
  }
  // The displaced card is marked as put aside, so choose won't bring it back by itself once the
  // reopened card is resolved.
  if (m_cards->current)
    if (auto at = m_cards->index_of(*m_cards->current)) m_cards->list[*at].hidden = true;
  found->hidden = false;
  found->step = 0;
  for (auto& slot : found->answers) slot.reset();
  m_cards->current = found->id;
  return false;
}

std::optional<VoiceCard> AskState::card_for_voice(std::string_view voice_label, bool cross_chat) const {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* chosen = m_cards->current_card();
  // With a current card the label isn't looked at. Without one, the search ignores the hidden
  // flag, so a card put aside can still be answered by voice.
  if (!chosen) {
    for (const Cards::Card& card : m_cards->list) {
      if (m_cards->first_of_group(card.sid) != &card) continue;
      const std::optional<std::string> label = harness::voice_target_label(card.sid, cross_chat);
      if (label && *label == voice_label) {
        chosen = &card;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return VoiceCard{chosen->id, chosen->sid, chosen->step, chosen->request, chosen->answered_by};
}

std::optional<RecordedStep> AskState::record_step_answer(std::uint64_t id, std::size_t step,
                                                         records::JsonValue answer) {
  std::lock_guard guard(m_cards->mutex);
  auto at = m_cards->index_of(id);
  if (!at) return std::nullopt;
  Cards::Card& card = m_cards->list[*at];
  if (card.answered_by == CardAnswers::WindowOnly) return std::nullopt;
  // An answer meant for a question the card has since left is refused, so it can't land on another
  // one.
  if (card.step != step || step >= card.answers.size()) return std::nullopt;
  card.answers[step] = std::move(answer);
  RecordedStep recorded;
  const std::size_t count = card.answers.size();
  // The search wraps round to questions skipped earlier. With three questions, step 1 just
  // answered, 2 answered before and 0 empty, it tries 2, then stops at 0.
  for (std::size_t offset = 1; offset < count; ++offset) {
    const std::size_t index = (step + offset) % count;
    if (!card.answers[index]) {
      card.step = index;
      recorded.next = index;
      return recorded;
    }
  }
  // Every slot is filled by now: `step` above, the others checked by the loop. The card stays in
  // the list until it is resolved.
  for (const auto& slot : card.answers) recorded.answers.push_back(*slot);
  return recorded;
}

std::optional<CardsChanged> AskState::resolve_answered(std::uint64_t id, const records::JsonValue& answer) {
  std::lock_guard guard(m_cards->mutex);
  auto at = m_cards->index_of(id);
  if (!at) return std::nullopt;
  const Cards::Card& card = m_cards->list[*at];
  if (card.answered_by == CardAnswers::WindowOnly) return std::nullopt;
  const bool current = m_cards->current == id;
  // Passes for the current card, or, when there is none, for the oldest card of its chat; the
  // second case matches the cards card_for_voice can pick.
  if (!current && !(!m_cards->current_card() && m_cards->first_of_group(card.sid) == &card)) return std::nullopt;
  return m_cards->resolve(id, &answer);
}

records::JsonValue AskState::pending_for(std::string_view sid) const {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* card = m_cards->first_of_group(std::string(sid));
  if (!card) return {};
  const Json& request = card->request.get();
  auto questions = request.find("questions");
  if (questions == request.end() || !questions->is_array() || questions->empty()) return {};
  const Json& shown = card->step < questions->size() ? (*questions)[card->step] : (*questions)[0];
  const std::string* text = base::string_member(shown, "question");
  // Counts questions, not cards: a chat with one card of two questions and one card of one gives
  // 3.
  std::size_t count = 0;
  for (const Cards::Card& other : m_cards->list)
    if (other.sid == card->sid) count += question_count(other.request);
  Json out = Json::object();
  out["sid"] = std::string(sid);
  out["ask_id"] = card->id;
  out["question"] = text ? std::string(base::trim(*text)) : std::string();
  out["count"] = count;
  // True for any card that isn't current, even one that was never put aside and only waits behind
  // another chat's card.
  out["hidden"] = m_cards->current != card->id;
  return records::JsonValue(std::move(out));
}

std::optional<std::string> AskState::pending_question_text(std::string_view sid) const {
  std::lock_guard guard(m_cards->mutex);
  const Cards::Card* card = m_cards->first_of_group(std::string(sid));
  if (!card) return std::nullopt;
  Json::json_pointer pointer("/questions/0/question");
  const Json& request = card->request.get();
  // Reads the first question whatever the card's step, unlike pending_for. The contains test comes
  // first because at() throws on a missing path.
  if (request.contains(pointer) && request.at(pointer).is_string()) return request.at(pointer).get<std::string>();
  return std::string("a question");
}

}  // namespace lumo::turn
