// The microphone's neighbours at their least, for the tests that drive the pipeline and the open
// without the voice's real pieces: device choice by name over the layer's list, no canceller, no
// gate, a worker that takes blocks and drops them, diagnostics run at once; the capture thread
// asks for real-time scheduling. Each answer is a hook a test can replace.
#pragma once

#include "base/Channel.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/AudioDevices.h"
#include "platform/RealtimePriority.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicOpen.h"
#include "voice/audio/MicWorker.h"
#include "voice/audio/SpeechGate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// Puts five interfaces on one object, so calls about devices, speaker, workers, reports and the
// worker's side all land here. Overrides with a matching std::function member forward to it; the
// others, apart from raise_priority() and voice_diag_push(), give a fixed empty, zero or false
// answer or do nothing. The constructor fills find and start_worker, which need the audio system
// and the logger, while the other hooks get defaults where they are declared. No lock guards the
// hooks, so a test should replace them before another thread can call them.
class PlainMicSides final : public voice::audio::MicDevices,
                            public voice::audio::MicSpeakerSide,
                            public voice::audio::MicWorkers,
                            public voice::audio::MicReports,
                            public voice::audio::MicWorkerSide {
 public:
  using AudioDevice = platform::AudioDevice;
  using Name = std::optional<std::string>;

  // The default hooks keep references to both arguments, so the audio system and the logger must
  // outlive this object and any copy of those hooks.
  PlainMicSides(platform::AudioSystem& audio, base::Logger& log) {
    find = [&audio](const Name& name) -> std::optional<AudioDevice> {
      // No name and an empty name mean the same: skip the search and take the default.
      if (name && !name->empty()) {
        // A failed listing is not reported; like a name without an exact match, it falls through
        // to the default device. If two devices share the name, the first listed wins.
        if (Result<std::vector<AudioDevice>> devices = audio.devices(platform::AudioDirection::Capture)) {
          for (const AudioDevice& device : *devices)
            if (device.name == *name) return device;
        }
      }
      return audio.default_device(platform::AudioDirection::Capture);
    };
    start_worker = [&log](voice::audio::MicWorkerRequest request) {
      // Takes the blocks and lets them go: the least a worker does, so the capture side runs whole.
      voice::audio::StartedMicWorker started{std::nullopt,
                                             std::make_shared<voice::audio::MicBlockQueue>(voice::audio::kMicBlockQueueCapacity)};
      // The thread's lambda holds its own shared pointer to the queue, so the queue lives as long
      // as the loop needs it, even if the caller drops its copy first.
      started.thread = base::spawn_named(
          "voice-mic",
          [queue = started.queue, progress = request.progress] {
            // An empty optional from recv() ends the loop. The stored value is the last block's
            // sequence, not a count: after blocks 7 and 8 it reads 8.
            while (std::optional<voice::audio::MicBlock> block = queue->recv())
              progress->blocks_handled.store(block->sequence);
            // Closing comes before mark_gone(), so the worker is not marked gone while its queue
            // is still open.
            queue->close();
            progress->mark_gone();
          },
          log);
      // Thread and queue both go to the caller; nothing here keeps or joins them.
      return started;
    };
  }

  // All four entries refer to this same object, so the result must not be used after it is
  // destroyed.
  voice::audio::MicNeighbours neighbours() { return {*this, *this, *this, *this}; }

  // The hooks.
  std::function<std::optional<AudioDevice>(const Name&)> find;
  std::function<std::uint64_t(const AudioDevice&)> first_audio = [](const AudioDevice&) -> std::uint64_t { return 150; };
  std::function<std::uint8_t()> privacy = [] { return std::uint8_t{255}; };
  std::function<std::string()> speaker_name = [] { return std::string(); };
  // A constant, so the speaker never appears to change until a test replaces this hook.
  std::function<std::uint64_t()> generation = [] { return std::uint64_t{0}; };
  // The default is a null pointer, which new_gate_state() passes on as it is.
  std::function<std::shared_ptr<voice::audio::SharedGate>()> new_gate = [] {
    return std::shared_ptr<voice::audio::SharedGate>();
  };
  std::function<voice::audio::StartedMicWorker(voice::audio::MicWorkerRequest)> start_worker;
  std::function<voice::audio::VoiceTestCounters()> test_counters = [] { return voice::audio::VoiceTestCounters{}; };
  std::function<void(std::string_view, const nlohmann::ordered_json&)> diag_record = [](std::string_view,
                                                                                         const nlohmann::ordered_json&) {};
  std::function<void(std::string_view)> open_report = [](std::string_view) {};
  std::function<void(std::string_view)> voice_error = [](std::string_view) {};

  std::optional<AudioDevice> find_input_device(const Name& name) override { return find(name); }
  // The answer can differ from the name asked for: with "usb" absent and "built-in" the default,
  // it is "built-in".
  std::optional<std::string> chosen_input_device(const Name& name) override {
    std::optional<AudioDevice> device = find(name);
    if (!device || device->name.empty()) return std::nullopt;
    return device->name;
  }
  std::uint64_t first_audio_timeout_ms(const AudioDevice& device) override { return first_audio(device); }
  std::uint8_t microphone_privacy_allowed() override { return privacy(); }
  // The devices' and the worker's; the worker's barge-ins go unread.
  bool raise_priority() override { return platform::request_realtime_priority().granted; }
  void report_barge_in(const voice::audio::BargeDiag&, bool, std::int64_t, bool, std::uint8_t, bool, bool) override {}

  std::string current_speaker_name() override { return speaker_name(); }
  std::string current_speaker_id() override { return std::string(); }
  std::uint64_t speaker_generation() override { return generation(); }
  std::uint32_t speaker_lag_ms() override { return 0; }
  void trim_echo_reference(std::size_t) override {}
  std::string preroll_status_line() override { return std::string(); }

  std::shared_ptr<voice::audio::SharedGate> new_gate_state() override { return new_gate(); }
  void reset_speech_gate(voice::audio::SharedGate&) override {}
  std::optional<voice::audio::CancellerChoice> take_echo_canceller(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void set_canceller_warm_up(const voice::audio::CancellerChoice&, std::size_t) override {}
  void reset_echo_path(voice::audio::EchoPathKind, const std::string&, const std::string&, bool, bool) override {}
  voice::audio::StartedMicWorker start_mic_worker(voice::audio::MicWorkerRequest request) override {
    return start_worker(std::move(request));
  }
  voice::audio::VoiceTestCounters take_voice_test_counters() override { return test_counters(); }

  // The job runs on the calling thread and finishes before this returns, so a job needing a
  // non-recursive lock the caller holds would deadlock.
  void voice_diag_push(std::function<void()> job) override { job(); }
  // The hook gets a view and a reference, so a test that keeps records must copy both.
  void write_diag_record(std::string_view name, const nlohmann::ordered_json& properties) override {
    diag_record(name, properties);
  }
  void check_volume_change(const std::shared_ptr<voice::audio::MicStatus>&) override {}
  void report_mic_open(std::string_view code) override { open_report(code); }
  void mic_opened() override {}
  void emit_voice_error(std::string_view sentence) override { voice_error(sentence); }
};

}  // namespace lumo::testing
