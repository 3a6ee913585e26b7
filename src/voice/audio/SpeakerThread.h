// The speaker thread: picks the speaker, opens one output stream on it and keeps it playing the
// voice's replies, reopens it when the stream fails or another speaker is chosen, reports each
// played reply, and tells the user once when the speaker can't be opened while it keeps retrying.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AudioDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioProblems.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerPlayback.h"
#include "voice/audio/SpeakerStats.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::platform {
class DataFolder;
class Analytics;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::voice::audio {

// The speaker's state for the live session: down while it can't be opened, and the last problem
// shown to the user (0 none, else the problem + 1).
struct SpeakerStatus {
  std::atomic<bool> speaker_down{false};
  std::atomic<std::uint8_t> last_voice_problem{0};
};

// What the speaker thread uses of the rest of the program, for its whole life.
struct SpeakerThreadContext {
  platform::AudioSystem& audio;
  // The settings file, for the speaker the user picked ("output_device").
  const platform::DataFolder& data;
  // Real-time scheduling for the callback thread; NoThreadPriority leaves it at normal priority.
  ThreadPriority& priority;
  // The voice diagnostics log: the "lumo_spoke" record of each reply, and the barge-in bookkeeping.
  VoiceDiagnostics& diag;
  // Raised when the audio devices change and when the chosen speaker is saved.
  const std::atomic<std::uint64_t>& audio_change_count;
  SpeakerStatus& status;
  SpeakerEchoState& echo;
  PlaybackStats& stats;
  EchoPathState& echo_path;
  store::EventSink& events;
  platform::Analytics& analytics;
  base::Clock& clock;
  base::Logger& log;
};

// The handles of one voice run the thread plays for.
struct SpeakerHandles {
  const std::atomic<bool>& stop;
  ReplyAudio& reply;
  const std::atomic<bool>& silent;
  const std::atomic<std::uint8_t>& echo_on;
  EchoReference& reference;
  SpeakerAudibleTime& audible_ms;
  const std::atomic<bool>& hold;
};

// The thread's body; returns when the stop flag is set (noticed within 50 ms).
void speaker_thread(SpeakerThreadContext& context, SpeakerHandles handles);

// Starts speaker_thread on a thread of its own ("voice-speaker"), which sets `done` and then calls
// `ended` (when given) as it ends, however it ends (a fault that escapes the body included): a stop
// sets the stop flag, waits for `done` and joins the thread. `context`, the handles' objects and
// `done` must outlive the thread.
std::thread start_speaker_thread(SpeakerThreadContext& context, SpeakerHandles handles, std::atomic<bool>& done,
                                 std::function<void()> ended = {});

// The speaker didn't open: counts the attempt, tells the analytics on the first of a series and
// the user once per distinct problem, throws the reply audio away, and waits before the retry (ends
// early when the devices change or the stop flag is set). Returns the stop flag.
bool report_speaker_error(SpeakerThreadContext& context, SpeakerHandles& handles, std::string_view code,
                          VoiceProblem problem, std::uint32_t& attempts);

// Takes (reads and zeroes) the counters of the reply that has played.
PlaybackReport take_playback_report(PlaybackStats& stats);

// "speaker TestSpeaker: 48000 Hz · 2 ch · F32 · period 480 frames (10.0 ms)"
std::string describe_audio_stream(std::string_view what, std::string_view device_name,
                                  const platform::StreamConfig& config, platform::SampleFormat format,
                                  const platform::AudioStream& stream);

}  // namespace lumo::voice::audio
