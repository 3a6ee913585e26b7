#include "voice/VoiceDevices.h"

#include "backend/AnalyticsQueue.h"
#include "base/Thread.h"
#include "store/EventSink.h"
#include "voice/routing/StateNotes.h"

#include <nlohmann/json.hpp>

namespace lumo::voice {

VoiceDevices::VoiceDevices(Context context)
    : m_context(std::move(context)),
      m_link(m_context.connect, m_context.clock, m_context.log),
      m_settings({m_link, m_context.data, m_context.echo, m_context.analytics, m_context.log}),
      m_preview(m_link, m_context.clock, m_context.log),
      m_listener({m_link, m_settings, m_context.data, m_context.events, m_audio_change_count, m_context.clock,
                  m_context.log}) {}

void VoiceDevices::start() {
  m_listener.start_audio_device_watch();
}

bool VoiceDevices::applies_setting(std::string_view key) {
  return key == "echo_cancel" || key == "interrupt_sensitivity" || key == "output_device";
}

void VoiceDevices::setting_saved(std::string_view key) {
  if (!applies_setting(key)) return;
  m_settings.apply_device_voice_settings();
  if (key == "output_device") m_audio_change_count.fetch_add(1);
}

void VoiceDevices::set_mic_muted(bool muted) {
  // Every mute ends the talk with the chat the user last pressed talk in, even a repeated one.
  if (muted) routing::note_mute_to_voice(m_context.data);
  const bool changed = m_mute.store(muted);
  if (changed) {
    m_context.analytics.track_event("mute", nlohmann::ordered_json{{"on", muted}});
    m_talk_epoch.epoch.fetch_add(1);
  }
  // The saver writes only a change of the saved record, so a repeated mute costs no write. It
  // runs under the lock, so that clearing the hook waits for a save under way.
  {
    std::lock_guard lock(m_mute_saved_mutex);
    m_mute_saver->mute_saved(muted);
  }
  audio::wake_mic_thread(m_mic_wake);
  // A muted microphone shows no level: the meter stops at 0 (its preview ends at its next look).
  if (muted) m_preview.mic_meter_stop();
  // The windows hear every call: a page that missed a change, or set the state itself, is put
  // right by the next one.
  m_context.events.broadcast("lumo://mute-changed", muted ? "true" : "false");
}

void VoiceDevices::set_mute_saver(MuteSaver& saver) {
  std::lock_guard lock(m_mute_saved_mutex);
  m_mute_saver = &saver;
}

void VoiceDevices::clear_mute_saver() {
  std::lock_guard lock(m_mute_saved_mutex);
  m_mute_saver = &m_no_mute_saver;
}

}  // namespace lumo::voice
