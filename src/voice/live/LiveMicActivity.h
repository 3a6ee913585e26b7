// The live voice's side of a user turn as the microphone pipeline drives it: the finished
// talk-key turns it flushes to the voice that holds the microphone, the activity end it posts
// there when the microphone is muted or lost, and the turn's statistics it closes.
#pragma once

#include "voice/audio/MicWake.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumo::voice {
class TalkSlot;
}
namespace lumo::voice::audio {
struct GateStatsSlot;
class GateRecordSink;
struct ReplyAudio;
struct TalkEpoch;
}  // namespace lumo::voice::audio

namespace lumo::voice::live {

class MicRoute;

class LiveMicActivity final : public audio::VoiceActivity {
 public:
  LiveMicActivity(TalkSlot& slot, MicRoute& route, audio::TalkEpoch& epoch, std::atomic<bool>& hold,
                  audio::ReplyAudio& reply_audio, std::shared_ptr<audio::GateStatsSlot> stats,
                  audio::GateRecordSink& records, const std::atomic<std::uint8_t>& patience)
      : m_slot(slot), m_route(route), m_epoch(epoch), m_hold(hold), m_reply_audio(reply_audio),
        m_stats(std::move(stats)), m_records(records), m_patience(patience) {}

  // Sends the oldest release still young enough (the press is over: its epoch ends); false when
  // none waits.
  bool deliver_next_activity() override;
  void post_activity_end() override;
  void close_gate_stats(std::string_view reason, std::uint8_t patience) override;
  bool activity_events_pending() override;
  bool activity_queue_empty() override;
  bool talk_slot_empty() override;

 private:
  TalkSlot& m_slot;
  MicRoute& m_route;
  audio::TalkEpoch& m_epoch;
  std::atomic<bool>& m_hold;
  audio::ReplyAudio& m_reply_audio;
  std::shared_ptr<audio::GateStatsSlot> m_stats;
  audio::GateRecordSink& m_records;
  const std::atomic<std::uint8_t>& m_patience;
};

}  // namespace lumo::voice::live
