// One event read from a live model's server message: what the connection hands to the event
// handling, in the order the message gave them.
#pragma once

#include "records/JsonValue.h"
#include "voice/live/VoiceContext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::voice::live {

struct LiveEvent {
  // The voice's state: "listening", "speaking" or "idle" (a static text).
  struct VoiceState {
    std::string_view state;
  };
  // A transcript line for the windows: role "user" or "agent" (static).
  struct Transcript {
    std::string_view role;
    std::string text;
  };
  // A line of the chat: who is "user" or "agent" (static).
  struct ChatLine {
    std::string_view who;
    std::string text;
  };
  // A relay finished: the chat whose news it was, the voice's reply, the user's words (maybe empty).
  struct RelayDone {
    std::optional<ChatRef> chat;
    std::string reply;
    std::string user_words;
  };
  struct UsageReport {
    bool turn_complete = false;
    records::JsonValue usage;
  };
  struct ToolCall {
    records::JsonValue args;
    std::string name;
    std::string id;
  };
  // Hand the turn to the send check: the user's words and the voice's whole spoken text.
  struct SendCheck {
    std::string user_words;
    std::string reply;
  };
  // A text to send to the model once more.
  struct SpeakAgain {
    std::string text;
  };
  // A line of the voice log: kind "you", "lumo" or "done" (static).
  struct VoiceLine {
    std::string_view kind;
    std::string text;
  };
  // A repeated call: its stored answer goes back again.
  struct ToolAnswerAgain {
    records::JsonValue answer;
    std::string name;
    std::string id;
  };
  // The relay's own message (the "lumo" member).
  struct Backend {
    records::JsonValue value;
  };
  struct GoAway {
    std::uint64_t time_left_ms = 0;
  };

  using Kind = std::variant<VoiceState, Transcript, ChatLine, RelayDone, UsageReport, ToolCall, SendCheck,
                            SpeakAgain, VoiceLine, ToolAnswerAgain, Backend, GoAway>;
  Kind kind;
};

using LiveEvents = std::vector<LiveEvent>;

}  // namespace lumo::voice::live
