/*
 * Turns one queued item into the JSON text sent to the voice service. Activity marks are fixed
 * texts, audio and typed text are wrapped in a realtimeInput object, and ready JSON passes through
 * unchanged. Audio has a fast path that joins strings directly and falls back to the JSON writer
 * when its payload isn't plain base64.
 */
#include "voice/live/OutboundMessages.h"

#include "base/JsonWriter.h"

#include <algorithm>

namespace lumo::voice::live {

namespace {

constexpr std::string_view kActivityStartText = R"({"realtimeInput":{"activityStart":{}}})";
constexpr std::string_view kActivityEndText = R"({"realtimeInput":{"activityEnd":{}}})";

// {"realtimeInput":{<member>:<text as a JSON string>}}, or for audio the data and its format.
std::string realtime_member(const VoiceOutbound& message) {
  // Going through the writer escapes the payload, which typed text needs for quotes, backslashes
  // and line breaks.
  base::JsonWriter writer;
  writer.begin_object();
  writer.key("realtimeInput");
  writer.begin_object();
  if (message.kind == VoiceOutbound::Kind::Audio) {
    writer.key("audio");
    writer.begin_object();
    writer.key("data");
    writer.string(message.payload);
    writer.key("mimeType");
    writer.string("audio/pcm;rate=16000");
    writer.end_object();
  } else {
    writer.key("text");
    writer.string(message.payload);
  }
  writer.end_object();
  writer.end_object();
  return writer.take();
}

}  // namespace

std::string realtime_input_message(const VoiceOutbound& message) {
  switch (message.kind) {
    case VoiceOutbound::Kind::ActivityStart:
      return std::string(kActivityStartText);
    case VoiceOutbound::Kind::ActivityEnd:
      return std::string(kActivityEndText);
    case VoiceOutbound::Kind::Audio:
      // Standard base64 needs no escaping: the data goes between its quotes as it is.
      if (std::all_of(message.payload.begin(), message.payload.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/' || c == '=';
          })) {
        std::string out;
        // The fixed text around the data is 73 bytes (35 before, 38 after), so 80 spare bytes let
        // the message be built without growing the string. Both pieces must stay in step with the
        // audio member written by realtime_member().
        out.reserve(message.payload.size() + 80);
        out += R"({"realtimeInput":{"audio":{"data":")";
        out += message.payload;
        out += R"(","mimeType":"audio/pcm;rate=16000"}}})";
        return out;
      }
      return realtime_member(message);
    case VoiceOutbound::Kind::Text:
      return realtime_member(message);
    case VoiceOutbound::Kind::Json:
      // Not checked or wrapped here: the payload must already be a complete client message.
      return message.payload;
  }
  return {};
}

}  // namespace lumo::voice::live
