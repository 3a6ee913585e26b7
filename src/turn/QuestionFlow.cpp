/*
 * Carries an agent's question to the user's window and voice and brings the answer back.
 * ask_user_questions checks the request, adds a card to the shared AskState and blocks on the
 * card's channel until another path answers or drops it, such as a click through ask_submit, a
 * stop, a cancel or the quit. One card is current at a time; when it goes, after_cards_changed
 * either shows the next one on a new thread or brings the window in line with what is left. Voice
 * notes, attention marks and analytics follow the same steps.
 */
#include "turn/QuestionFlow.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace lumo::turn {

namespace {

constexpr std::string_view kAskHidden = "lumo://ask-hidden";
constexpr std::string_view kAskRefresh = "ask://refresh";

constexpr std::string_view kVoiceInstruction =
    "\nTell the user briefly, in their language, what it is asking and the options — don't read it robotically. "
    "If they ask what an option means, how options differ or which is better, explain from the descriptions and "
    "the agent's message (say which one the agent recommends if it marked one) — but never choose for them. When "
    "they answer — an option's name, its number, several for a pick-several question, or their own words — call "
    "answer_ask with their words. The window also accepts clicks; you are told what they click.";
// For a card only the user's click may answer: the voice explains it, and leaves the choice there.
constexpr std::string_view kWindowOnlyInstruction =
    "\nTell the user briefly, in their language, what it is asking and the options. This one needs their click in "
    "Lumo's window: never call answer_ask for it, and never choose for them.";

// Gives the request's own list, or one static empty array when there is none, so callers can loop
// and take the size without a check. The reference points into the argument, which must outlive
// it; callers therefore keep the card in a local variable.
const Json& questions_of(const Json& request) {
  static const Json kNone = Json::array();
  auto found = request.is_object() ? request.find("questions") : request.end();
  return request.is_object() && found != request.end() && found->is_array() ? *found : kNone;
}

// Whether the card asks for a permission: its first question's header is "Permission".
bool is_permission_card(const Json& request) {
  const Json& questions = questions_of(request);
  const std::string* header = questions.empty() ? nullptr : base::string_member(questions[0], "header");
  return header && *header == "Permission";
}

// A member that string_member does not find counts as blank too, so one test covers absent and
// empty text.
bool is_blank_text(const Json& value, std::string_view key) {
  const std::string* text = base::string_member(value, key);
  return !text || base::is_blank(*text);
}

// The note the chat's voice gets when a card comes on screen.
std::string voice_note(const Json& request, const CardChatContext& chat, CardAnswers answers) {
  const Json& questions = questions_of(request);
  std::string note = "The coding agent needs the user's input — a question window is open on their screen.\n";
  if (!base::is_blank(chat.last_agent_message))
    note += "Why it's asking — the agent's last message: \"" +
            base::truncate_ellipsis(base::trim(chat.last_agent_message), 600) + "\"\n";
  if (!base::is_blank(chat.step)) note += "The step it is on: " + chat.step + "\n";
  // Needs at least one question; show_question_window calls this only after finding one with text.
  note += format_agent_question(questions[0], 1, questions.size());
  if (questions.size() > 1) {
    // The others are given by their text alone, numbered from 2: a card of three questions adds
    // "2. ... · 3. ...".
    note += "\nThe other questions (one at a time, in order): ";
    for (std::size_t i = 1; i < questions.size(); ++i) {
      const std::string* text = base::string_member(questions[i], "question");
      if (i > 1) note += " · ";
      note += fmt::format("{}. {}", i + 1, text ? base::trim(*text) : std::string_view());
    }
  }
  note += answers == CardAnswers::WindowOnly ? kWindowOnlyInstruction : kVoiceInstruction;
  return note;
}

records::JsonValue hidden_payload(const std::optional<std::string>& sid, bool hidden) {
  Json payload = Json::object();
  // A card that belongs to no chat sends "sid" as null rather than leaving it out.
  payload["sid"] = sid ? Json(*sid) : Json();
  payload["hidden"] = hidden;
  return records::JsonValue(std::move(payload));
}

}  // namespace

// Accepts a bare list or an object with "questions" and returns the first failure, counting
// questions from 1: a blank label in the second question gives "Question 2 has an option with no
// `label`." The rest of the flow builds on what passes here: a list that is not empty, in which
// each question has text.
Result<void> check_question_request(const records::JsonValue& value) {
  const Json& request = value.get();
  const Json* questions = &request;
  if (request.is_object()) {
    auto found = request.find("questions");
    questions = found != request.end() ? &*found : nullptr;
  }
  if (!questions || !questions->is_array()) return Error("Nothing to ask: `questions` must be a list of questions.");
  if (questions->empty()) return Error("Nothing to ask: `questions` is empty.");
  std::size_t n = 0;
  for (const Json& question : *questions) {
    ++n;
    if (!question.is_object()) return Error(fmt::format("Question {} isn't an object with a `question`.", n));
    if (is_blank_text(question, "question")) return Error(fmt::format("Question {} has no `question` text.", n));
    auto options = question.find("options");
    // Absent or null options are allowed, and an empty list passes as well, since the loop below
    // finds nothing to refuse.
    if (options == question.end() || options->is_null()) continue;
    if (!options->is_array()) return Error(fmt::format("Question {}'s `options` must be a list.", n));
    for (const Json& option : *options)
      if (!option.is_object() || is_blank_text(option, "label"))
        return Error(fmt::format("Question {} has an option with no `label`.", n));
  }
  return {};
}

QuestionFlow::QuestionFlow(AskState& cards, AskSurface& surface, ChatFacts& chats, base::Logger& log,
                           platform::Analytics* analytics, ChatAttention* attention)
    : m_cards(cards), m_surface(surface), m_chats(chats), m_log(log), m_analytics(analytics), m_attention(attention) {}

QuestionFlow::~QuestionFlow() {
  // The spawned bodies use `this`, so they must end before the members are destroyed.
  m_threads.join_all();
}

void QuestionFlow::spawn(std::function<void()> body) {
  // best effort: a thread that can't start is logged, and the card waits for the next show
  (void)m_threads.start("lumo-ask-show", std::move(body), m_log);
}

void QuestionFlow::emit_hidden(const std::optional<std::string>& sid, bool hidden) {
  m_surface.broadcast(kAskHidden, hidden_payload(sid, hidden));
}

// Blocks the calling thread until the card is answered or dropped. A stop seen before the card
// exists gives a failed outcome with a message; one that comes later arrives through the channel
// as a cancel answer and so counts as an answer, as does the quit.
AskOutcome QuestionFlow::ask_user_questions(const std::optional<std::string>& sid, const records::JsonValue& request,
                                            CardAnswers answers) {
  if (auto checked = check_question_request(request); !checked) return {false, {}, checked.error().message()};
  if (sid && m_chats.stop_requested(*sid)) return {false, {}, std::string(kUserStopped)};

  // The chat waits for the user while it has a card; its entry goes once its last card has.
  const std::optional<std::string> folder = sid && m_attention ? m_chats.folder_of_chat(*sid) : std::nullopt;
  if (folder)
    m_attention->notify_attention(*folder, *sid,
                                  is_permission_card(request.get()) ? AttentionNeed::Permission : AttentionNeed::Answer);
  auto settle_attention = [&] {
    if (folder && !m_cards.card_exists(*sid)) m_attention->clear_attention(*sid);
  };

  // Shared with the card, so that whichever thread resolves the card can wake this one.
  auto waiter = std::make_shared<AnswerChannel>();
  const std::uint64_t id = m_cards.next_card_id();
  // A bare list is wrapped as {"questions": [...]}, so from here on a card is an object and can
  // take the "ask_id" by which answers name it.
  Json card = request.get().is_object() ? request.get() : Json{{"questions", request.get()}};
  card["ask_id"] = id;
  // Three results: empty when Lumo is quitting and the card was not taken, true when this card is
  // now the one on show, false when it has to wait, which is announced as hidden.
  const std::optional<bool> current = m_cards.add_card(id, sid, records::JsonValue(std::move(card)), waiter, answers);
  if (!current) {
    settle_attention();
    return {true, records::JsonValue(cancel_answer(kLumoQuitting)), {}};
  }
  if (*current)
    show_question_window();
  else
    emit_hidden(sid, true);
  // A stop that came while the card was being made answers it at once.
  if (sid && m_chats.stop_requested(*sid)) cancel_chat_questions_on_stop(*sid);

  std::optional<records::JsonValue> answer = waiter->recv();
  // A card dropped without an answer (its window never opened) leaves no entry behind either.
  settle_attention();
  if (!answer) return {false, {}, "ask channel closed: the card was dropped without an answer"};
  return {true, std::move(*answer), {}};
}

void QuestionFlow::show_question_window() {
  // Each pass reads the current card afresh, because after a window that failed to open
  // drop_current_or_choose settles whether there is another card to try.
  while (true) {
    auto card = m_cards.current_card();
    if (!card) return;
    const Json& questions = questions_of(card->request.get());
    bool any_text = false;
    for (const Json& question : questions) any_text = any_text || !is_blank_text(question, "question");
    // The voice hears only of a card with some question text whose chat is not being stopped; the
    // window is opened in either case.
    if (any_text && !(card->sid && m_chats.stop_requested(*card->sid))) {
      const CardChatContext chat = card->sid ? m_chats.card_context(*card->sid) : CardChatContext{};
      m_surface.relay_card_note(chat.folder, card->sid, voice_note(card->request.get(), chat, card->answers));
    }
    // The start of the answer's timing (ask_answered's "secs").
    if (m_analytics) {
      Json shown = Json::object();
      shown["questions"] = questions.size();
      shown["permission"] = is_permission_card(card->request.get());
      m_analytics->track_shown("question", shown);
    }
    auto opened = m_surface.open_ask_window();
    if (opened) break;
    m_log.line("[lumo] the question window didn't open: " + opened.error().message());
    if (!m_cards.drop_current_or_choose()) break;
  }
  sync_ask_window();
}

// When another card was chosen, it is shown on a thread of its own, so a caller such as ask_submit
// returns without waiting for the window to open.
void QuestionFlow::after_cards_changed(bool chosen) {
  if (chosen)
    spawn([this] { show_question_window(); });
  else
    sync_ask_window();
}

void QuestionFlow::sync_ask_window() {
  // The current card is asked for again at each step, because another thread may add one in
  // between: a card that turns up after the hide gets the window opened again, and the closing
  // broadcast reports the state found at that moment.
  if (!m_cards.current_card()) {
    if (m_surface.ask_window_exists()) m_surface.hide_ask_window();
    // A page of the window's label open without a window of the shell's own (a browser on the
    // headless app) reads that no card waits, rather than going on showing the one that went.
    m_surface.emit_to_ask_window(kAskRefresh, records::JsonValue());
    // The card waits in the hub when the window can't open.
    if (m_cards.current_card()) spawn([this] { (void)m_surface.open_ask_window(); });
  }
  emit_hidden(m_cards.current_chat(), !m_cards.current_card().has_value());
}

// Tells analytics and the voice of an answer; both callers have already taken the card out of
// AskState.
void QuestionFlow::answer_question_card(const std::optional<std::string>& sid, const records::JsonValue& answer) {
  const Json& value = answer.get();
  // Only the boolean true marks a voice answer; a missing member or the text "true" counts as a
  // click.
  const bool by_voice = value.is_object() && value.value("voice", Json()) == Json(true);
  if (m_analytics) {
    Json answered = Json::object();
    answered["via"] = by_voice ? "voice" : "click";
    const std::optional<double> secs = m_analytics->seconds_since_shown("question");
    answered["secs"] = secs ? Json(*secs) : Json();
    m_analytics->track_event("ask_answered", answered);
  }
  // The voice gave this answer itself and needs no note of it; the event above is counted all the
  // same.
  if (by_voice) return;
  std::string lines;
  const Json& answers = value.is_object() && value.contains("answers") ? value["answers"] : Json();
  if (answers.is_array())
    for (const Json& entry : answers) lines += (lines.empty() ? "" : " / ") + format_question_answer(entry);
  m_surface.tell_voice(sid, "The user answered the agent's question in the window: " + lines +
                                ". It is settled — do not ask again and do not call answer_ask for it.");
}

// Withdraws a chat's cards for a reason other than the user's stop. The voice is told the reason,
// and no "ask_answered" event is sent, as nobody answered.
void QuestionFlow::cancel_chat_questions(std::string_view sid, std::string_view message) {
  if (!m_cards.card_exists(sid)) return;
  records::JsonValue answer(cancel_answer(message));
  auto changed = m_cards.remove_chat_cards(sid, &answer);
  if (m_attention) m_attention->clear_attention(sid);
  // With an empty result the window is left alone and only the chat's hidden mark is taken back.
  if (!changed) {
    emit_hidden(std::string(sid), false);
    return;
  }
  m_surface.tell_voice(std::string(sid),
                       "The agent's question or permission card is gone (" + std::string(message) + "). Don't answer it.");
  after_cards_changed(changed->chosen);
}

// Treats the user's stop as an answer, so unlike cancel_chat_questions it goes through
// answer_question_card and is counted in analytics. The attention mark is left to the waiting
// ask_user_questions, which wakes on the cancel answer and clears it.
void QuestionFlow::cancel_chat_questions_on_stop(std::string_view sid) {
  records::JsonValue answer(cancel_answer(kUserStopped));
  auto changed = m_cards.remove_chat_cards(sid, &answer);
  if (!changed) {
    emit_hidden(std::string(sid), false);
    return;
  }
  answer_question_card(std::string(sid), answer);
  after_cards_changed(changed->chosen);
}

void QuestionFlow::cancel_all_for_quit() {
  // Answering the cards also releases the threads blocked in ask_user_questions. With no card
  // waiting, nothing is logged.
  if (m_cards.answer_all(records::JsonValue(cancel_answer(kLumoQuitting))) == 0) return;
  m_log.line("[lumo] quitting — the waiting questions were answered as cancelled");
}

// Gives an empty value when no card is current. The chat's title is added to a copy, so the stored
// card stays as it was; a card without a chat, or with a blank title, reads "New chat".
records::JsonValue QuestionFlow::ask_get() {
  auto card = m_cards.current_card();
  if (!card) return {};
  std::optional<std::string> title = card->sid ? m_chats.chat_title(*card->sid) : std::nullopt;
  Json request = card->request.get();
  request["chat"] = title && !base::is_blank(*title) ? *title : std::string("New chat");
  return records::JsonValue(std::move(request));
}

void QuestionFlow::ask_step(std::uint64_t ask_id, std::uint64_t index, const records::JsonValue& answer) {
  auto stepped = m_cards.step_card(ask_id, index, answer);
  if (!stepped) return;
  const Json& questions = questions_of(stepped->request.get());
  // After the last question there is nothing new on screen, so the voice hears nothing here. In a
  // card of three, answering index 0 and moving to step 1 tells it that question 1 was answered
  // and shows question 2 of 3.
  if (stepped->step >= questions.size()) return;
  m_surface.tell_voice(stepped->sid,
                       fmt::format("The user answered question {} by clicking: {}. Now on screen: {}", index + 1,
                                   format_question_answer(answer.get()),
                                   format_agent_question(questions[stepped->step], stepped->step + 1, questions.size())));
}

void QuestionFlow::ask_goto(std::uint64_t ask_id, std::uint64_t step) {
  auto moved = m_cards.goto_step(ask_id, step);
  if (!moved) return;
  const Json& questions = questions_of(moved->request.get());
  // Guards the array access below against a step past the last question.
  if (moved->step >= questions.size()) return;
  m_surface.tell_voice(moved->sid, "The user went back. Now on screen: " +
                                       format_agent_question(questions[moved->step], moved->step + 1, questions.size()));
}

void QuestionFlow::ask_hide() {
  auto hidden = m_cards.hide_current();
  if (!hidden) return;
  // When another card was chosen the window stays open for it, and the thread started below fills
  // it.
  if (!hidden->chosen && m_surface.ask_window_exists()) m_surface.hide_ask_window();
  emit_hidden(hidden->sid, true);
  if (hidden->chosen) spawn([this] { show_question_window(); });
}

// True lets the window close. While a card waits, closing only hides it: the card stays unanswered
// and its agent goes on waiting.
bool QuestionFlow::ask_window_close_requested() {
  if (!m_cards.current_card()) return true;
  ask_hide();
  return false;
}

Result<void> QuestionFlow::ask_submit(const records::JsonValue& answers) {
  // This is the "ask_id" put into the card when it was made. Matching it to the current card keeps
  // a late answer from settling the card that took its place.
  std::optional<std::uint64_t> id = base::unsigned_member(answers.get(), "ask_id");
  if (!id) return Error("No card named.");
  // A card already answered or cancelled (another window, the voice, the turn's end) or no longer
  // the one on show: the page is told, rather than shown an answer that went nowhere.
  auto changed = m_cards.resolve_current(*id, answers);
  if (!changed) return Error("That question no longer waits for an answer.");
  answer_question_card(changed->sid, answers);
  after_cards_changed(changed->chosen);
  return {};
}

Result<void> QuestionFlow::reopen_question_window(std::string_view sid) {
  auto was_current = m_cards.reopen(sid);
  // No card to bring back counts as success.
  if (!was_current) return {};
  // A card that was already current only needs its window again; another one goes through the full
  // show, voice note included.
  if (*was_current) {
    TRY(m_surface.open_ask_window());
  } else {
    show_question_window();
  }
  // Not reached when opening the window above fails: TRY returns that error first, and the chat
  // keeps its hidden mark.
  emit_hidden(std::string(sid), false);
  return {};
}

}  // namespace lumo::turn
