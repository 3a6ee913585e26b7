// Small pieces the voice's audio threads share: the speaker's lag floor from its kind, the
// microphone's first-audio allowance from its transport, the echo timing status line, the speaker
// name the playback uses, and the read of the reply audio at the device's rate.
#pragma once

#include "platform/AudioDevices.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/ReplyAudio.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumo::voice::audio {

struct SpeakerLagTracker;

// Renders 24 kHz mono samples into an interleaved buffer at `step` input samples per frame, by
// linear interpolation, the same value in every channel; frames past the queue's end are silence.
// Then drops the whole samples passed over (at most all) and keeps the fraction in `position`.
// Returns the frames that had real samples. Allocation-free.
std::size_t read_resampled(SampleQueue& queue, double& position, double step, std::size_t channels,
                           std::span<float> out);

// The speaker's latency allowance from its endpoint properties: 100 ms for a display (HDMI or
// DisplayPort), 250 ms for classic Bluetooth, 0 otherwise or when they can't be read.
std::uint64_t speaker_lag_floor(const std::optional<platform::AudioEndpointProps>& props);

// Reads the opened speaker's kind, publishes lag = floor, measured = 0 and the floor, and returns
// the data callback's tracker seeded with the floor.
SpeakerLagTracker classify_speaker_device(platform::AudioSystem& audio, const platform::AudioDevice& device,
                                          SpeakerLag& lag);

// The first-audio allowance of a microphone: 1500 ms for USB or Bluetooth, 150 ms otherwise.
std::uint64_t classify_mic_device(platform::AudioSystem& audio, const platform::AudioDevice& device);

// "speaker lag 250 ms (its clock 0 ms, floor 250 ms) · canceller delay not yet · reference held back 150 ms"
std::string echo_timing_status_line(const SpeakerLag& lag);

// The name of the speaker the speaker thread last opened; empty when none.
std::string playing_speaker_name(SpeakerEchoState& state);

}  // namespace lumo::voice::audio
