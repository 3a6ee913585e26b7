// One server message of the live model taken apart: the members the reader acts on, read from the
// frame's one bounded JSON parse. Texts are views into the parse, valid while the frame lives.
#pragma once

#include "base/JsonReader.h"
#include "base/Result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live::detail {

// One element of "toolCall"/"functionCalls": a missing or mistyped name or id reads as empty, a
// missing or mistyped "args" as an empty object.
struct FunctionCall {
  std::string id;
  std::string name;
  nlohmann::ordered_json args;
};

// "serverContent", each member read only when it has its type.
struct ServerContent {
  std::optional<std::string_view> input_text;   // "/inputTranscription/text"
  std::optional<std::string_view> output_text;  // "/outputTranscription/text"
  bool generation_complete = false;
  bool interrupted = false;
  bool turn_complete = false;
  bool has_parts = false;                // "/modelTurn/parts" is an array
  std::vector<std::string_view> audio;  // its "/inlineData/data" strings, in order
};

struct ServerFrame {
  // Keeps the texts alive.
  std::optional<base::JsonReader> reader;
  std::optional<nlohmann::ordered_json> lumo;         // the relay's own member, any value
  std::optional<std::string_view> new_handle;         // "/sessionResumptionUpdate/newHandle"
  bool go_away = false;                               // "goAway" is an object
  std::optional<std::string_view> time_left;          // its "timeLeft" string
  std::optional<nlohmann::ordered_json> usage;        // "usageMetadata", any value
  bool tool_call = false;                             // "toolCall" is an object
  std::vector<FunctionCall> calls;                    // its "functionCalls" objects
  bool has_content = false;                           // "serverContent" is an object
  ServerContent content;
  // A member of a kind the voice knows (also those it leaves to others, such as "setupComplete").
  bool known_kind = false;
  std::string_view first_key;
  // The decoded bytes of one audio part at a time, reused from part to part.
  std::string scratch;
};

// Reads one frame: fails when it is not one JSON object (bounded nesting, valid UTF-8), with the
// parse's message.
Result<ServerFrame> read_server_frame(std::string_view frame);

}  // namespace lumo::voice::live::detail
