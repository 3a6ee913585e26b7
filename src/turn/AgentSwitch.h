// Moving a chat's work to another coding agent. In place: the chat keeps its record and
// transcript and its next turn starts a fresh session of the new agent. By hand-over: a new chat
// of the other agent in the same workspace, linked to the old one, given its task list and the
// conversation as a hand-over text, and started at once on a first turn with that text and the
// user's message.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"
#include "records/Session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

struct Services;

// Gives the chat `sid` the agent `harness` in place: its agent session dropped, its model and
// effort the new agent's defaults. Records "agent_switched" first, whatever follows. Errors:
// "unknown harness: <harness>", "no such session".
Result<records::Session> set_chat_harness(Services& services, std::string_view folder, std::string_view sid,
                                          std::string_view harness);

// Whose words the new chat's first message carries. The user's are written into the chat as their
// entry when the turn starts, and the chat's title job is scheduled then. A chain step's prompt is
// Lumo's own: the chain's step entry tells it in the chat, and the turn is a chain turn.
enum class FirstMessage : std::uint8_t { User, ChainStep };

struct AgentSwitch {
  std::optional<records::Session> old;  // the chat handed over; none for a chat of its own
  std::string agent;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> text;  // the message after the hand-over: the user's, or a chain step's prompt
  FirstMessage first_message = FirstMessage::User;
  bool close_old = false;           // hide the old chat
  bool activate = false;            // make the new chat the active one
  std::function<void(records::Session&)> hook;
  std::string by;  // who asked: "handoff", "chain"
};

// Makes the new chat and starts its first turn (on the blocking pool, when there is anything to
// send); the new chat's record. Error: "unknown harness: <agent>", before anything is changed.
Result<records::Session> switch_chat_agent(Services& services, std::string_view folder, const AgentSwitch& request);

// The request of a hand-over chat's first turn: the note, then "Now the user's message:" and the
// trimmed text; the note alone without a text, the text alone without a note.
std::string handoff_first_message(std::string_view note, std::optional<std::string_view> text);

// Appends the "handoff" entry to the chat's transcript and tells the windows: "Continuing with
// <to> — it got the conversation from <from>", or when the agent's own session was lost "Couldn't
// reopen <from>'s own session — gave it the conversation instead".
void note_agent_handoff(Services& services, std::string_view folder, std::string_view sid, bool lost,
                        std::string_view from, std::string_view to);

// The chats' agents in order (repeats kept), chats whose agent id is unknown left out.
std::vector<records::HarnessId> chat_agent_ids(const std::vector<records::Session>& chats);

}  // namespace lumo::turn
