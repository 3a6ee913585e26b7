// The speaker's shared objects for a test, with a fake clock and a captured log.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "voice/audio/SpeakerPlayback.h"

#include <atomic>
#include <memory>

namespace lumo::voice::audio::testkit {

struct SpeakerRig {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::atomic<bool> hold{false};
  std::atomic<bool> silent{false};
  std::atomic<std::uint8_t> echo_on{1};
  SpeakerAudibleTime audible_ms{0};
  EchoReference reference;
  ReplyAudio reply;
  PlaybackStats stats;
  SpeakerEchoState echo;

  PlaybackHandles handles() {
    return PlaybackHandles{hold, silent, echo_on, audible_ms, reference, reply, stats, echo, clock, log, {}};
  }
  std::unique_ptr<PlaybackState> state(double rate = 48000, std::uint16_t channels = 2) {
    return std::make_unique<PlaybackState>(handles(), rate, channels);
  }
  void queue_reply(std::size_t samples, float value) {
    std::lock_guard held(reply.lock);
    for (std::size_t i = 0; i < samples; ++i) reply.samples.push_back(value);
  }
};

}  // namespace lumo::voice::audio::testkit
