// The voice's audio made of its real pieces (devices, diagnostics, reports, the microphone side)
// over a stub sound server whose streams deliver nothing: for tests and benchmarks of what drives
// the microphone side, such as the talk key and the voice's start. VoiceAudioParts is the part
// over devices a test already has.
#pragma once

#include "StubAudio.h"
#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "store/EventSink.h"
#include "voice/AudioDiagnostics.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"

#include <memory>

namespace lumo::testing {

// The voice's audio over given devices: its diagnostics, reports, record sink and the VoiceAudio
// they make, with no one to tell its errors to.
struct VoiceAudioParts {
  // All must outlive this.
  VoiceAudioParts(voice::VoiceDevices& devices, const platform::DataFolder& data, store::EventSink& events,
                  base::Clock& clock, base::Logger& log)
      : diag{data},
        reports{diag, nullptr, data},
        records{diag, reports},
        voice_audio{{.devices = devices,
                     .diag = diag,
                     .model = nullptr,
                     .reports = reports,
                     .records = records,
                     .events = events,
                     .analytics = errors,
                     .data = data,
                     .clock = clock,
                     .log = log}} {}
  VoiceAudioParts(const VoiceAudioParts&) = delete;
  VoiceAudioParts& operator=(const VoiceAudioParts&) = delete;

  platform::NoAnalytics errors;
  voice::VoiceDiagnostics diag;
  voice::audio::AudioReports reports;
  voice::audio::AudioRecordSink records;
  voice::VoiceAudio voice_audio;
};

struct StubVoiceAudio {
  StubVoiceAudio(platform::DataFolder& data, store::EventSink& events, base::Clock& clock, base::Logger& log)
      : analytics{data, sender},
        devices{{.connect = [this] { return Result<std::shared_ptr<platform::AudioSystem>>(stub); },
                 .data = data,
                 .events = events,
                 .analytics = analytics,
                 .echo = echo,
                 .clock = clock,
                 .log = log}},
        parts{devices, data, events, clock, log} {}
  StubVoiceAudio(const StubVoiceAudio&) = delete;
  StubVoiceAudio& operator=(const StubVoiceAudio&) = delete;

  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics;
  records::EchoState echo = records::new_echo_state();
  std::shared_ptr<StubAudio> stub = std::make_shared<StubAudio>();
  voice::VoiceDevices devices;
  VoiceAudioParts parts;
  voice::VoiceAudio& voice_audio = parts.voice_audio;
};

}  // namespace lumo::testing
