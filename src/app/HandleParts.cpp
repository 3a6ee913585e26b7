/*
 * Gathers the window, notch and audio parts in one place and ties two kinds of remembered state to
 * them: the voice devices' mutes and the hub window's frame. A frame event is only noted and a
 * save scheduled; reading the old value and writing the new one is done separately in
 * save_hub_frame.
 */
#include "app/detail/HandleParts.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::app::detail {

HandleParts::HandleParts(shell::Shell& shell, base::Runtime& runtime, platform::DataFolder& data, base::Clock& clock,
                         base::Logger& log, WindowParts& windows, NotchParts& notch, VoiceAudioParts& audio,
                         std::optional<base::MonoTime> started, bool at_login)
    : shell(shell),
      runtime(runtime),
      data(data),
      clock(clock),
      log(log),
      window_thread(windows.window_thread),
      restart(windows.restart),
      hub_hand_over(windows.hub_hand_over),
      notch_windows(notch.notch_windows),
      window_moves(notch.window_moves),
      voice_devices(audio.voice_devices),
      voice_audio(audio.voice_audio),
      last_state(restore_needs, started, at_login, data) {
  // Every mute is kept for the next start, the talk key's as the command's.
  voice_devices.set_mute_saver(last_state_mutes);
}

HandleParts::~HandleParts() {
  // The destructor's body runs before members are destroyed, so voice_devices lets go of
  // last_state_mutes while it still exists.
  voice_devices.clear_mute_saver();
}

void HandleParts::record_hub_frame() {
  window_moves.note_frame_event("hub");
  hub_frame_saves->schedule_hub_frame_save();
}

void HandleParts::save_hub_frame() {
  // Without a hub window there is no frame to read, and the stored one stays as it is.
  if (!shell.has_window("hub")) return;
  const records::JsonValue saved = platform::read_settings(data).hub_frame;
  // A stored null is passed as a null pointer, meaning no earlier frame. Otherwise the pointer
  // reaches into `saved`, which must therefore outlive this call.
  auto value = window_moves.hub_frame_to_save("hub", saved.get().is_null() ? nullptr : &saved.get());
  if (!value) return;
  if (auto written = data.write_config_value("hub_frame", *value); !written)
    log.line(fmt::format("[lumo] the hub's frame was not saved: {}", written.error().message()));
}

}  // namespace lumo::app::detail
