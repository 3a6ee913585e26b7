#include "voice/live/detail/ServerFrame.h"

#include <utility>

namespace lumo::voice::live::detail {

namespace {

using base::JsonReader;
using base::JsonToken;
using Json = nlohmann::ordered_json;

// The kinds of message the live model sends that the voice knows, whether the reader acts on them
// or leaves them to the connection ("setupComplete") or lets them pass ("toolCallCancellation").
bool known_member(std::string_view key) {
  return key == "lumo" || key == "sessionResumptionUpdate" || key == "goAway" || key == "usageMetadata" ||
         key == "toolCall" || key == "serverContent" || key == "setupComplete" || key == "toolCallCancellation";
}

// The value at the cursor when it is of the asked kind; any other value is skipped. A value of
// the asked kind reads without failing, the tape being valid.
std::optional<bool> read_bool(JsonReader& r) {
  const JsonToken token = r.peek();
  if (token != JsonToken::True && token != JsonToken::False) {
    r.skip();
    return std::nullopt;
  }
  auto value = r.read_bool();
  return value ? std::optional<bool>(*value) : std::nullopt;
}

std::optional<std::string_view> read_string(JsonReader& r) {
  if (r.peek() != JsonToken::String) {
    r.skip();
    return std::nullopt;
  }
  auto value = r.read_text_view();
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

std::optional<Json> read_any(JsonReader& r) {
  auto value = r.read_any();
  return value ? std::optional<Json>(std::move(*value)) : std::nullopt;
}

// Calls `member(name)` for each member of the object at the cursor, which must read or skip its
// value; false (the value skipped) when the value is no object.
template <class Member>
bool for_members(JsonReader& r, Member member) {
  if (r.peek() != JsonToken::BeginObject) {
    r.skip();
    return false;
  }
  if (!r.begin_object()) return false;
  while (auto key = r.next_member()) member(*key);
  return true;
}

// Calls `element()` for each element of the array at the cursor; false when it is no array.
template <class Element>
bool for_elements(JsonReader& r, Element element) {
  if (r.peek() != JsonToken::BeginArray) {
    r.skip();
    return false;
  }
  if (!r.begin_array()) return false;
  while (r.next_element()) element();
  return true;
}

// The "text" of a transcription object.
std::optional<std::string_view> read_transcription(JsonReader& r) {
  std::optional<std::string_view> text;
  for_members(r, [&](std::string_view key) {
    if (key == "text") {
      text = read_string(r);
    } else {
      r.skip();
    }
  });
  return text;
}

void read_model_turn(JsonReader& r, ServerContent& content) {
  for_members(r, [&](std::string_view key) {
    if (key != "parts") return r.skip();
    content.audio.clear();
    content.has_parts = for_elements(r, [&] {
      std::optional<std::string_view> data;
      for_members(r, [&](std::string_view part_key) {
        if (part_key != "inlineData") return r.skip();
        for_members(r, [&](std::string_view inline_key) {
          if (inline_key == "data") {
            data = read_string(r);
          } else {
            r.skip();
          }
        });
      });
      if (data) content.audio.push_back(*data);
    });
  });
}

void read_content(JsonReader& r, ServerFrame& frame) {
  ServerContent content;
  frame.has_content = for_members(r, [&](std::string_view key) {
    if (key == "inputTranscription") {
      content.input_text = read_transcription(r);
    } else if (key == "outputTranscription") {
      content.output_text = read_transcription(r);
    } else if (key == "generationComplete") {
      content.generation_complete = read_bool(r).value_or(false);
    } else if (key == "interrupted") {
      content.interrupted = read_bool(r).value_or(false);
    } else if (key == "turnComplete") {
      content.turn_complete = read_bool(r).value_or(false);
    } else if (key == "modelTurn") {
      content.has_parts = false;
      read_model_turn(r, content);
    } else {
      r.skip();
    }
  });
  frame.content = std::move(content);
}

FunctionCall read_function_call(JsonReader& r) {
  FunctionCall call;
  call.args = Json::object();
  for_members(r, [&](std::string_view key) {
    if (key == "id") {
      call.id = std::string(read_string(r).value_or(""));
    } else if (key == "name") {
      call.name = std::string(read_string(r).value_or(""));
    } else if (key == "args") {
      if (r.peek() != JsonToken::BeginObject) {
        r.skip();
        call.args = Json::object();
      } else {
        call.args = read_any(r).value_or(Json::object());
      }
    } else {
      r.skip();
    }
  });
  return call;
}

void read_tool_call(JsonReader& r, ServerFrame& frame) {
  std::vector<FunctionCall> calls;
  frame.tool_call = for_members(r, [&](std::string_view key) {
    if (key != "functionCalls") return r.skip();
    calls.clear();
    for_elements(r, [&] {
      if (r.peek() != JsonToken::BeginObject) return r.skip();
      calls.push_back(read_function_call(r));
    });
  });
  frame.calls = std::move(calls);
}

}  // namespace

Result<ServerFrame> read_server_frame(std::string_view text) {
  ServerFrame frame;
  frame.reader.emplace(TRY(JsonReader::open(text)));
  JsonReader& r = *frame.reader;
  if (r.peek() != JsonToken::BeginObject) return Error("The message is not a JSON object.");
  TRY(r.begin_object());
  while (auto key = r.next_member()) {
    if (frame.first_key.empty() && !known_member(*key)) frame.first_key = *key;
    if (known_member(*key)) frame.known_kind = true;
    // Of a member given twice, the later value counts, as a parser keeps it.
    if (*key == "lumo") {
      frame.lumo = read_any(r);
    } else if (*key == "sessionResumptionUpdate") {
      frame.new_handle.reset();
      for_members(r, [&](std::string_view member) {
        if (member == "newHandle") {
          frame.new_handle = read_string(r);
        } else {
          r.skip();
        }
      });
    } else if (*key == "goAway") {
      frame.time_left.reset();
      frame.go_away = for_members(r, [&](std::string_view member) {
        if (member == "timeLeft") {
          frame.time_left = read_string(r);
        } else {
          r.skip();
        }
      });
    } else if (*key == "usageMetadata") {
      frame.usage = read_any(r);
    } else if (*key == "toolCall") {
      read_tool_call(r, frame);
    } else if (*key == "serverContent") {
      read_content(r, frame);
    } else {
      r.skip();
    }
  }
  return frame;
}

}  // namespace lumo::voice::live::detail
