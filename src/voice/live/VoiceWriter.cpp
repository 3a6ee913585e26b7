#include "voice/live/VoiceWriter.h"

#include "base/JsonTree.h"
#include "voice/live/ClientMessages.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/OutboundMessages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::voice::live {

VoiceWriterSide& no_voice_writer_side() {
  static NoVoiceWriterSide none;
  return none;
}

void voice_writer_task(const VoiceWriterParts& parts, VoiceContext context, LiveSocketWriter& socket,
                       OutboundSender queue, std::shared_ptr<std::atomic<std::uint64_t>> reply_deadline) {
  VoiceCells& cells = *context.cells;
  auto write = [&](std::string frame) {
    Result<void> sent = socket.send_text(std::move(frame));
    if (!sent) parts.log.line(fmt::format("[gemini] {} stopped sending: {}", context.key, sent.error().message()));
    return sent.has_value();
  };
  while (std::optional<VoiceOutbound> item = queue->recv()) {
    cells.last_activity_ms.store(parts.clock.now_unix_ms());
    if (item->kind == VoiceOutbound::Kind::Audio) cells.usage.mic_samples.fetch_add(item->audio_samples());
    if (item->kind == VoiceOutbound::Kind::ActivityStart) {
      cells.new_user_turn();
      if (std::optional<std::string> note = parts.side.turn_start(context, parts.clock.now_unix_ms()))
        if (std::optional<nlohmann::ordered_json> message = context_turns_message({{"user", std::move(*note)}}, false))
          if (!write(base::compact_json(*message))) break;
    }
    const bool ends_turn = item->kind == VoiceOutbound::Kind::ActivityEnd;
    if (ends_turn) parts.side.turn_end(parts.clock.now_unix_ms());
    if (!write(realtime_input_message(*item))) break;
    const bool awaits_reply = ends_turn || (item->kind == VoiceOutbound::Kind::Json && item->tool_response);
    const std::uint64_t now = parts.clock.now_unix_ms();
    if (awaits_reply && reply_deadline) reply_deadline->store(now + kReplyDeadlineMs);
    if (ends_turn) cells.reply_timing.start_over(now);
    // A tool answer carries no text of the user's role; realtime texts and client content do.
    const bool client_text = item->kind == VoiceOutbound::Kind::Text ||
                             (item->kind == VoiceOutbound::Kind::Json && !item->tool_response);
    if (client_text) parts.side.note_sent_client_text(context, *item);
  }
  queue->close();
}

}  // namespace lumo::voice::live
