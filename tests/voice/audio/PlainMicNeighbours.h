// The microphone's neighbours at their least, for the tests that drive the pipeline and the open
// without the voice's real pieces: device choice by name over the layer's list, no canceller, no
// gate, a worker that takes blocks and drops them, diagnostics run at once; the capture thread
// asks for real-time scheduling.
#pragma once

#include "base/Channel.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/AudioDevices.h"
#include "platform/RealtimePriority.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicOpen.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

inline voice::audio::MicNeighbours plain_mic_neighbours(platform::AudioSystem& audio, base::Logger& log) {
  using namespace voice::audio;
  MicNeighbours n;
  n.find_input_device = [&audio](const std::optional<std::string>& name) -> std::optional<platform::AudioDevice> {
    if (name && !name->empty()) {
      if (Result<std::vector<platform::AudioDevice>> devices = audio.devices(platform::AudioDirection::Capture)) {
        for (const platform::AudioDevice& device : *devices)
          if (device.name == *name) return device;
      }
    }
    return audio.default_device(platform::AudioDirection::Capture);
  };
  n.chosen_input_device = [find = n.find_input_device](const std::optional<std::string>& name) -> std::optional<std::string> {
    std::optional<platform::AudioDevice> device = find(name);
    if (!device || device->name.empty()) return std::nullopt;
    return device->name;
  };
  n.first_audio_timeout_ms = [](const platform::AudioDevice&) -> std::uint64_t { return 150; };
  n.current_speaker_name = [] { return std::string(); };
  n.current_speaker_id = [] { return std::string(); };
  n.speaker_generation = [] { return std::uint64_t{0}; };
  n.speaker_lag_ms = [] { return std::uint32_t{0}; };
  n.trim_echo_reference = [](std::size_t) {};
  n.new_gate_state = [] { return std::shared_ptr<void>(); };
  n.reset_speech_gate = [](const std::shared_ptr<void>&) {};
  n.take_echo_canceller = [](const std::string&, const std::string&) { return std::optional<CancellerChoice>(); };
  n.set_canceller_warm_up = [](const CancellerChoice&, std::size_t) {};
  n.start_mic_worker = [&log](MicWorkerRequest request) {
    // Takes the blocks and lets them go: the least a worker does, so the capture side runs whole.
    StartedMicWorker started{std::nullopt, std::make_shared<MicBlockQueue>(kMicBlockQueueCapacity)};
    started.thread = base::spawn_named(
        "voice-mic",
        [queue = started.queue, progress = request.progress] {
          while (std::optional<MicBlock> block = queue->recv()) progress->blocks_handled.store(block->sequence);
          queue->close();
          progress->mark_gone();
        },
        log);
    return started;
  };
  n.reset_echo_path = [](std::uint8_t, const std::string&, const std::string&, bool, bool) {};
  n.voice_diag_push = [](std::function<void()> job) { job(); };
  n.write_diag_record = [](std::string_view, const nlohmann::ordered_json&) {};
  n.check_volume_change = [](const std::shared_ptr<MicStatus>&) {};
  n.preroll_status_line = [] { return std::string(); };
  n.take_voice_test_counters = [] { return VoiceTestCounters{}; };
  n.report_mic_open = [](std::string_view) {};
  n.mic_opened = [] {};
  n.microphone_privacy_allowed = [] { return std::uint8_t{255}; };
  n.emit_voice_error = [](std::string_view) {};
  n.raise_priority = [] { return platform::request_realtime_priority().granted; };
  return n;
}

}  // namespace lumo::testing
