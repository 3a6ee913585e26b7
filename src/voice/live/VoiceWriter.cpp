#include "voice/live/VoiceWriter.h"

#include "voice/live/LiveSocket.h"
#include "voice/live/OutboundMessages.h"

#include <fmt/format.h>

#include <string>

namespace lumo::voice::live {

void voice_writer_task(const VoiceWriterParts& parts, VoiceContext context, LiveSocketWriter& socket,
                       OutboundSender queue, std::shared_ptr<std::atomic<std::uint64_t>> reply_deadline) {
  VoiceCells& cells = *context.cells;
  while (std::optional<VoiceOutbound> item = queue->recv()) {
    cells.last_activity_ms.store(parts.clock.now_unix_ms());
    if (item->kind == VoiceOutbound::Kind::Audio) cells.usage.mic_samples.fetch_add(item->audio_samples());
    if (item->kind == VoiceOutbound::Kind::ActivityStart) cells.new_user_turn();
    if (Result<void> sent = socket.send_text(realtime_input_message(*item)); !sent) {
      parts.log.line(fmt::format("[gemini] {} stopped sending: {}", context.key, sent.error().message()));
      break;
    }
    const bool awaits_reply = item->kind == VoiceOutbound::Kind::ActivityEnd ||
                              (item->kind == VoiceOutbound::Kind::Json && item->tool_response);
    if (awaits_reply && reply_deadline) reply_deadline->store(parts.clock.now_unix_ms() + kReplyDeadlineMs);
    // A tool answer carries no text of the user's role; realtime texts and client content do.
    const bool client_text = item->kind == VoiceOutbound::Kind::Text ||
                             (item->kind == VoiceOutbound::Kind::Json && !item->tool_response);
    if (client_text && parts.note_sent_client_text) parts.note_sent_client_text(context, *item);
  }
  queue->close();
}

}  // namespace lumo::voice::live
