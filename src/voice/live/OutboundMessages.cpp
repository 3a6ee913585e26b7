#include "voice/live/OutboundMessages.h"

#include "base/Assert.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "voice/live/MicRoute.h"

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

bool route_mic_to_voice(MicRoute& route, LockedCell<std::vector<VoiceEntry>>& voices, std::string_view key) {
  std::lock_guard list(voices.lock);
  auto entry = std::find_if(voices.value.begin(), voices.value.end(),
                            [&](const VoiceEntry& voice) { return voice.context.key == key; });
  if (entry == voices.value.end()) return false;
  VoiceLink& link = entry->context.link();
  std::optional<OutboundSender> writer;
  std::lock_guard slot(link.outbound.lock);
  writer = link.outbound.value;
  route.set_writer(std::string(key), std::move(writer));
  return true;
}

std::uint64_t relay_repeat_gap(RelayKind kind) {
  switch (kind) {
    case RelayKind::Reply:
      return 0;
    case RelayKind::Ask:
      return 5000;
    case RelayKind::Report:
      return 60000;
  }
  return 0;
}

std::pair<RelayChoice, std::size_t> next_due_relay(
    std::span<const PendingRelay> relays, std::uint64_t now_ms, bool hold,
    const std::map<std::pair<std::string, RelayKind>, std::uint64_t>& last_relayed,
    const std::optional<std::vector<std::string>>& allowed) {
  if (relays.empty()) return {RelayChoice::None, 0};
  if (hold) return {RelayChoice::Waiting, 0};
  for (std::size_t i = 0; i < relays.size(); ++i) {
    const PendingRelay& relay = relays[i];
    if (relay.ready_at > now_ms) continue;
    if (allowed && std::find(allowed->begin(), allowed->end(), relay.key) == allowed->end()) continue;
    auto last = last_relayed.find({relay.key, relay.kind});
    if (last == last_relayed.end()) return {RelayChoice::Due, i};
    const std::uint64_t since = now_ms > last->second ? now_ms - last->second : 0;
    if (since >= relay_repeat_gap(relay.kind)) return {RelayChoice::Due, i};
  }
  return {RelayChoice::Waiting, relays.size()};
}

PendingRelay merge_relays(std::vector<PendingRelay> relays) {
  LUMO_ASSERT(!relays.empty(), "relays are merged only when there is one at least");
  std::string text;
  for (std::size_t i = 0; i < relays.size(); ++i) {
    if (i > 0) text += '\n';
    text += base::trim(relays[i].text);
  }
  PendingRelay merged = std::move(relays.front());
  merged.text = std::move(text);
  return merged;
}

}  // namespace lumo::voice::live
