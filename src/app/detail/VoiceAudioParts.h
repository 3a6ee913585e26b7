// The voice's audio for the program's life: the audio devices, the diagnostics log, the voice
// activity model, the reports of the user's turns, the microphone and speaker and the talk key.
#pragma once

#include "app/QueueAnalytics.h"
#include "app/TestSwitches.h"
#include "app/detail/UsageParts.h"
#include "backend/AnalyticsQueue.h"
#include "commands/ShellEventSink.h"
#include "platform/AudioDevices.h"
#include "platform/DataFolder.h"
#include "platform/KeyInput.h"
#include "records/EchoState.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/logs/VoicePaceFile.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/SileroModel.h"
#include "voice/talkkey/TalkKey.h"

namespace lumo::app::detail {

struct VoiceAudioParts {
  VoiceAudioParts(platform::DataFolder& data, base::Clock& clock, base::Logger& log, UsageParts& usage,
                  commands::ShellEventSink& window_events)
      : data(data),
        clock(clock),
        log(log),
        analytics_queue(usage.analytics_queue),
        analytics(usage.analytics),
        window_events(window_events) {}

  // What they are made with, from the parts made before.
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  backend::AnalyticsQueue& analytics_queue;
  AppAnalytics& analytics;
  commands::ShellEventSink& window_events;

  // How long the application is open, added to the daily voice use every 10 seconds.
  voice::OpenTimeTicker open_time{data};
  // The audio devices' side of the voice: the sound server, reached on first use (the device
  // listener's thread makes the connection once set-up starts it), the per-device settings over
  // the echo state's cells, the level meter and the microphone's state.
  records::EchoState echo_state = records::new_echo_state();
  voice::VoiceDevices voice_devices{{.connect = [] { return platform::connect_sound_server(); },
                                     .data = data,
                                     .events = window_events,
                                     .analytics = analytics_queue,
                                     .echo = echo_state,
                                     .clock = clock,
                                     .log = log}};

  // The voice's shared parts, for the program's life: its diagnostics log (a writer thread made by
  // the first record, ended here), the voice activity model's one session (made when the first
  // speech gate needs it) and the reports of the user's turns and the microphone.
  voice::VoiceDiagnostics voice_diag{data};
  std::unique_ptr<voice::audio::SileroModel> speech_model = voice::audio::SileroModel::for_program(log);
  voice::audio::AudioReports audio_reports{voice_diag, &analytics_queue, data};
  // Where the speech gates' records go: the diagnostics log and the gate-close report.
  voice::audio::AudioRecordSink gate_records{voice_diag, audio_reports};
  // The voice's audio, made of the parts above: the microphone and the speaker a voice run starts
  // and stops, and what they share with the live session for the program's life.
  voice::VoiceAudio voice_audio{{.devices = voice_devices,
                                 .diag = voice_diag,
                                 .model = speech_model.get(),
                                 .reports = audio_reports,
                                 .records = gate_records,
                                 .events = window_events,
                                 .analytics = analytics.recorder,
                                 .data = data,
                                 .clock = clock,
                                 .log = log}};
  // The talk key over the audio above: its desktop-wide key watch, armed from the settings when
  // set-up starts; it goes before the audio does.
  std::unique_ptr<platform::InputFacts> input_facts = platform::make_input_facts(talk_key_options());
  voice::TalkKey talk_key{{.data = data,
                           .slot = voice_audio.talk_slot(),
                           .devices = voice_devices,
                           .wake = voice_devices.mic_wake(),
                           .release_ms = voice_audio.talk_release_ms(),
                           .input = *input_facts,
                           .clock = clock,
                           .log = log},
                          talk_key_options()};
};

}  // namespace lumo::app::detail
