#include "voice/MicPreview.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/AudioSamples.h"
#include "records/VoiceStatus.h"
#include "voice/audio/DeviceChoice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace lumo::voice {

namespace {

using namespace std::chrono_literals;

void report_mic_preview_error(const MicMeter& meter, base::Logger& log, const std::string& text) {
  log.line("[mic] can't open the microphone: " + text);
  {
    std::lock_guard guard(meter.error->mutex);
    meter.error->text = text;
  }
  meter.running->store(false);
}

}  // namespace

std::uint32_t preview_level(const platform::AudioBuffer& buffer) {
  if (buffer.samples == 0 || !buffer.data) return 0;
  // The preview reads the formats a microphone is offered in; any other shows no level.
  if (buffer.format != platform::SampleFormat::F32 && buffer.format != platform::SampleFormat::I16 &&
      buffer.format != platform::SampleFormat::U16)
    return 0;
  double sum = 0;
  for (std::size_t i = 0; i < buffer.samples; ++i) {
    const double value = platform::device_sample_to_float(buffer.data, i, buffer.format);
    sum += value * value;
  }
  const double rms = std::sqrt(sum / static_cast<double>(buffer.samples));
  if (std::isnan(rms)) return 0;
  return static_cast<std::uint32_t>(std::min(1.0, rms) * 1000.0);
}

void mic_preview_thread(platform::AudioSystem& audio, const std::optional<std::string>& device, MicMeter meter,
                        std::uint64_t preview, base::Logger& log) {
  auto found = audio::find_input_device(audio, device);
  if (!found) return report_mic_preview_error(meter, log, "no microphone found");
  auto config = audio.default_config(*found);
  if (!config) return report_mic_preview_error(meter, log, config.error().message());
  const platform::SampleFormat format = config->format;
  if (format != platform::SampleFormat::F32 && format != platform::SampleFormat::I16 &&
      format != platform::SampleFormat::U16)
    return report_mic_preview_error(meter, log, "unsupported sample format " + std::string(platform::sample_format_word(format)));
  auto stream = audio.open_capture(
      *found, *config,
      [level = meter.level](const platform::AudioBuffer& buffer, const platform::StreamTime&) {
        level->exchange(preview_level(buffer));
      },
      [&log](const platform::StreamError& error) { log.line("[mic] stream error: " + error.text); });
  if (!stream) return report_mic_preview_error(meter, log, stream.error().message());
  if (auto played = (*stream)->play(); !played) return report_mic_preview_error(meter, log, played.error().message());
  {
    std::unique_lock lock(meter.wake->mutex);
    meter.wake->changed.wait(lock, [&] { return !meter.running->load() || meter.preview->load() != preview; });
  }
  stream->reset();
  // A buffer measured after the stop (or after the start of the next preview, which waits for
  // this one) must not leave its level behind.
  meter.level->store(0);
}

void MicMeter::notify() const {
  // Taken between the change and the notice, so a thread about to wait can't miss it.
  { std::lock_guard guard(wake->mutex); }
  wake->changed.notify_all();
}

MicPreview::~MicPreview() {
  m_meter.running->store(false);
  m_meter.preview->fetch_add(1);
  m_meter.notify();
  std::lock_guard guard(m_thread_mutex);
  if (m_thread.joinable()) m_thread.join();
}

bool MicPreview::mic_meter_start(const std::optional<std::string>& device) {
  if (m_meter.running->exchange(true)) return false;
  {
    std::lock_guard guard(m_meter.error->mutex);
    m_meter.error->text.reset();
  }
  std::lock_guard guard(m_thread_mutex);
  // The last preview has ended or is ending (its running flag was clear): it is waited for, so
  // one preview thread runs at a time.
  const std::uint64_t preview = m_meter.preview->fetch_add(1) + 1;
  m_meter.notify();
  if (m_thread.joinable()) m_thread.join();
  m_thread = base::spawn_named(
      "lumo-mic-meter",
      [this, device, preview, meter = m_meter] { mic_preview_thread(m_audio, device, meter, preview, m_log); },
      m_log);
  return true;
}

void MicPreview::mic_meter_stop() {
  m_meter.running->store(false);
  m_meter.notify();
  m_meter.level->store(0);
}

float MicPreview::mic_level() const {
  return records::mic_level_from_meter(m_meter.level->load());
}

}  // namespace lumo::voice
