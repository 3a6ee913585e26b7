#include "voice/live/OutboundMessages.h"

#include "base/JsonWriter.h"

#include <algorithm>

namespace lumo::voice::live {

namespace {

constexpr std::string_view kActivityStartText = R"({"realtimeInput":{"activityStart":{}}})";
constexpr std::string_view kActivityEndText = R"({"realtimeInput":{"activityEnd":{}}})";

// {"realtimeInput":{<member>:<text as a JSON string>}}, or for audio the data and its format.
void write_realtime_member(const VoiceOutbound& message, std::string& out) {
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
  out = writer.take();
}

}  // namespace

void write_realtime_input_message(const VoiceOutbound& message, std::string& out) {
  switch (message.kind) {
    case VoiceOutbound::Kind::ActivityStart:
      out.assign(kActivityStartText);
      return;
    case VoiceOutbound::Kind::ActivityEnd:
      out.assign(kActivityEndText);
      return;
    case VoiceOutbound::Kind::Audio:
      // Standard base64 needs no escaping: the data goes between its quotes as it is.
      out.clear();
      out.reserve(message.payload.size() + 80);
      if (std::all_of(message.payload.begin(), message.payload.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '/' || c == '=';
          })) {
        out += R"({"realtimeInput":{"audio":{"data":")";
        out += message.payload;
        out += R"(","mimeType":"audio/pcm;rate=16000"}}})";
        return;
      }
      write_realtime_member(message, out);
      return;
    case VoiceOutbound::Kind::Text:
      write_realtime_member(message, out);
      return;
    case VoiceOutbound::Kind::Json:
      out = message.payload;
      return;
  }
}

std::string realtime_input_message(const VoiceOutbound& message) {
  std::string out;
  write_realtime_input_message(message, out);
  return out;
}

}  // namespace lumo::voice::live
