// What the question tests share: a question window and event recorder standing in for the shell,
// and a bounded wait for something another thread does.
#pragma once

#include "Eventually.h"
#include "base/JsonTree.h"
#include "store/EventSink.h"
#include "turn/QuestionSeams.h"
#include "turn/ReviewFlow.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::testing {

using Json = nlohmann::ordered_json;

// Store events are dropped, for tests that need a sink but don't look at what the store announces.
class NoStoreEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

// Chats that all exist, never stopping, titled or in plan mode.
class NoChatFacts final : public turn::ChatFacts {
 public:
  // What the spoken chat names' check says of every answer; none: an answer is an answer.
  std::optional<std::string> other_chat_note;
  // Returns whatever the test put in other_chat_note, whichever chat or answer is asked about.
  std::optional<std::string> answer_names_another_chat(std::string_view, const std::optional<std::string>&) override {
    return other_chat_note;
  }
  bool chat_exists(std::string_view, std::string_view) override { return true; }
  bool stop_requested(std::string_view) override { return false; }
  std::optional<std::string> chat_title(std::string_view) override { return std::nullopt; }
  std::optional<std::string> permission_mode(std::string_view, std::string_view) override { return std::nullopt; }
  // Leaving plan mode fails here, so a test of an approved plan needs a ChatFacts of its own.
  Result<std::string> leave_plan_mode(std::string_view, std::string_view) override { return Error("no"); }
  void record_chat_event(std::string_view, std::string_view, const records::JsonValue&) override {}
  bool claude_auto_refused() override { return false; }
};

// A Review window that opens, shows and sends without a desktop.
class QuietReview final : public turn::ReviewSurface, public turn::ReviewSends {
 public:
  // An empty Result<void> is success, so a flow that opens the review window carries on as if it
  // were there.
  Result<void> open_review_window() override { return {}; }
  void show_review_text(std::string_view) override {}
  void close_review_window() override {}
  std::optional<std::string> folder_of_chat(std::string_view) override { return std::nullopt; }
  Result<void> send_reviewed(std::string_view, const std::optional<std::string>&, std::string,
                             std::vector<std::string>) override {
    return {};
  }
  void send_restored(turn::RestoredReview) override {}
};

// Keeps window state and everything sent, so a test can look at it afterwards. The flow may call
// in from one thread while the test reads from another, so each method takes m_mutex, and the
// readers return copies that stay valid once the lock is gone.
class RecordingSurface final : public turn::AskSurface {
 public:
  Result<void> open_ask_window() override {
    std::lock_guard guard(m_mutex);
    // Counted before the failure check, so opens() includes attempts that failed. A failed attempt
    // leaves m_exists and m_shown as they were.
    ++m_opens;
    if (m_fail) return Error("no display");
    m_exists = true;
    m_shown = true;
    return {};
  }
  bool ask_window_exists() override {
    std::lock_guard guard(m_mutex);
    return m_exists;
  }
  void hide_ask_window() override {
    std::lock_guard guard(m_mutex);
    // Hiding leaves m_exists set: the window is still there, just not shown, and
    // ask_window_exists() goes on returning true.
    m_shown = false;
  }
  void broadcast(std::string_view event, const records::JsonValue& payload) override {
    std::lock_guard guard(m_mutex);
    // Broadcasts and window-only events go to separate lists, so a test can tell whether something
    // was sent to everyone or to the question window alone.
    m_events.emplace_back(std::string(event), payload.get());
  }
  void emit_to_ask_window(std::string_view event, const records::JsonValue& payload) override {
    std::lock_guard guard(m_mutex);
    m_window_events.emplace_back(std::string(event), payload.get());
  }
  void tell_voice(const std::optional<std::string>&, std::string_view text) override {
    std::lock_guard guard(m_mutex);
    // Only the text is kept; the first argument is dropped, so notes() can't tell whom a note was
    // meant for.
    m_notes.emplace_back(text);
  }
  // What went to the question window alone.
  std::vector<Json> window_events(std::string_view name) const {
    std::lock_guard guard(m_mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : m_window_events)
      if (event == name) out.push_back(payload);
    return out;
  }

  // Affects later calls to open_ask_window() only; a window that is already open stays open.
  void set_fail(bool fail) {
    std::lock_guard guard(m_mutex);
    m_fail = fail;
  }
  int opens() const {
    std::lock_guard guard(m_mutex);
    return m_opens;
  }
  bool shown() const {
    std::lock_guard guard(m_mutex);
    return m_shown;
  }
  std::vector<Json> events(std::string_view name) const {
    std::lock_guard guard(m_mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : m_events)
      if (event == name) out.push_back(payload);
    return out;
  }
  std::vector<std::string> notes() const {
    std::lock_guard guard(m_mutex);
    return m_notes;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex m_mutex;
  bool m_fail = false;
  bool m_exists = false;
  bool m_shown = false;
  int m_opens = 0;
  std::vector<std::pair<std::string, Json>> m_events;
  std::vector<std::pair<std::string, Json>> m_window_events;
  std::vector<std::string> m_notes;
};

// The smallest card: one question with the labels "Yes" and "No", and neither header nor
// description.
inline Json one_question(std::string_view text) {
  return Json{{"questions", Json::array({Json{{"question", std::string(text)},
                                              {"options", Json::array({Json{{"label", "Yes"}}, Json{{"label", "No"}}})}}})}};
}

// Answers a card that has one question, since "answers" holds one entry per question. "selected"
// is a list even for one label. Take ask_id from the card on show, and add "other" to the entry
// for own words.
inline records::JsonValue answer_for(std::uint64_t ask_id, std::string_view label) {
  return records::JsonValue(Json{{"ask_id", ask_id},
                                 {"answers", Json::array({Json{{"selected", Json::array({std::string(label)})}}})}});
}

}  // namespace lumo::testing
