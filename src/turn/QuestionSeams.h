// What the question flow needs of the rest of the program, each behind a narrow interface: the
// question window and the events to the windows, the chat's voice, and the facts about a chat
// that a running turn and the chat store know. The app realises them over the shell, the turn
// registry and the chat store; tests hand in recorders.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

// The question window (label "ask") and the events every window hears.
class AskSurface {
 public:
  virtual ~AskSurface() = default;
  // Opens the window, or tells an open one to read its card again ("ask://refresh") and gives
  // it the focus (showing it again when it was hidden). The window reads the card itself.
  virtual Result<void> open_ask_window() = 0;
  virtual bool ask_window_exists() = 0;
  // Hides (does not close) the window; a failure is ignored.
  virtual void hide_ask_window() = 0;
  // Sends `event` with `payload` to every window; best effort.
  virtual void broadcast(std::string_view event, const records::JsonValue& payload) = 0;
  // Sends `event` with `payload` to the question window only; best effort.
  virtual void emit_to_ask_window(std::string_view event, const records::JsonValue& payload) = 0;
  // Hands a note to the chat's live voice (none: the current voice); dropped when none runs.
  virtual void tell_voice(const std::optional<std::string>& sid, std::string_view text) = 0;
  // Queues the note of a card that came on screen as a relay of the chat in `folder` (none: the
  // chat's project is unknown, the active project is meant), for the voice to put the question
  // aloud.
  virtual void relay_card_note(const std::optional<std::string>& /*folder*/, const std::optional<std::string>& sid,
                               std::string_view text) {
    tell_voice(sid, text);
  }
};

// What the note of a shown card tells about its chat.
struct CardChatContext {
  std::optional<std::string> folder;  // the project holding the chat; none when none does
  std::string last_agent_message;     // the newest agent message among the last 40 entries
  std::string step;                   // the title of the task in progress
};

// The chains' plan steps: a Claude Code step in plan mode whose approved plan is its hand-off.
class ChainPlanSteps {
 public:
  virtual ~ChainPlanSteps() = default;
  virtual bool is_chain_plan_step(std::string_view sid) = 0;
  virtual Result<void> hand_plan_to_chain(std::string_view sid, std::string_view plan) = 0;
};

// What the flow asks about a chat. `folder` is the user's project folder whose data folder holds
// the chat.
class ChatFacts {
 public:
  virtual ~ChatFacts() = default;
  // The chat's project, its agent's last message and its task in progress; empty when unknown.
  virtual CardChatContext card_context(std::string_view /*sid*/) { return {}; }
  // The project folder holding the chat's record; none when no project does.
  virtual std::optional<std::string> folder_of_chat(std::string_view /*sid*/) { return std::nullopt; }
  // When words given by voice as the answer to the chat's question name another chat instead, the
  // note that asks the user which they meant; none when they are an answer.
  virtual std::optional<std::string> answer_names_another_chat(std::string_view /*answer*/,
                                                               const std::optional<std::string>& /*card_sid*/) {
    return std::nullopt;
  }
  // Whether the chat's record exists in the project.
  virtual bool chat_exists(std::string_view folder, std::string_view sid) = 0;
  // Whether the chat's running turn has been asked to stop.
  virtual bool stop_requested(std::string_view sid) = 0;
  // The chat's title as stored, found in any project; nullopt without a record.
  virtual std::optional<std::string> chat_title(std::string_view sid) = 0;
  // The chat's permission mode; nullopt without a readable record.
  virtual std::optional<std::string> permission_mode(std::string_view folder, std::string_view sid) = 0;
  // Puts a chat in plan mode back into its earlier mode, saved; gives that mode. Fails when the
  // record can't be read or saved, or its earlier mode is not one of the known modes.
  virtual Result<std::string> leave_plan_mode(std::string_view folder, std::string_view sid) = 0;
  // Writes an event into the chat's transcript and shows it live ("lumo://session-event").
  virtual void record_chat_event(std::string_view folder, std::string_view sid, const records::JsonValue& event) = 0;
  // Whether the chat is the current step of a running or paused chain, and that step plans.
  virtual bool is_chain_plan_step(std::string_view sid) { return m_chain_plans && m_chain_plans->is_chain_plan_step(sid); }
  // Records the chain's plan step as done with the approved plan as its note; the chain moves on
  // when the chat's turn ends.
  virtual Result<void> hand_plan_to_chain(std::string_view sid, std::string_view plan) {
    if (!m_chain_plans) return Error("This chat isn't a chain's plan step.");
    return m_chain_plans->hand_plan_to_chain(sid, plan);
  }
  // The chains, set once before the first card; until then no chat is a plan step.
  void set_chain_plans(ChainPlanSteps& plans) { m_chain_plans = &plans; }
  // Whether Claude Code refused its "auto" mode during this run.
  virtual bool claude_auto_refused() = 0;
  // An agent's note for the live voice, written at `at_ms` (relay_agent_note, ChatRelay.h); the
  // voice's side does nothing until the live voice is there.
  virtual void relay_agent_note(std::string_view /*folder*/, std::string_view /*sid*/, std::string_view /*text*/,
                                std::uint64_t /*at_ms*/) {}

 private:
  ChainPlanSteps* m_chain_plans = nullptr;
};

}  // namespace lumo::turn
