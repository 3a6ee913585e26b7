// The application handle the windows' operations and the commands reach, and what it reaches beyond
// the windows: the hub's reveal and frame saves, the last state kept and brought back, and the sweep
// of the chats never used.
#pragma once

#include "app/App.h"
#include "app/HubReveal.h"
#include "app/StartRestoreNeeds.h"
#include "app/detail/NotchParts.h"
#include "app/detail/VoiceAudioParts.h"
#include "app/detail/WindowParts.h"
#include "base/Runtime.h"
#include "commands/EmptyChatRuns.h"
#include "commands/LastStateRestore.h"
#include "harness/HubFrameSaves.h"

namespace lumo::app::detail {

struct HandleParts {
  // `started` and `at_login` as the last state's restore takes them.
  HandleParts(shell::Shell& shell, base::Runtime& runtime, platform::DataFolder& data, base::Clock& clock,
              base::Logger& log, WindowParts& windows, NotchParts& notch, VoiceAudioParts& audio,
              std::optional<base::MonoTime> started, bool at_login);
  // The talk key's threads may still mute after this: the last state they saved to is gone.
  ~HandleParts();
  HandleParts(const HandleParts&) = delete;
  HandleParts& operator=(const HandleParts&) = delete;

  // What they are made with, from the parts made before.
  shell::Shell& shell;
  base::Runtime& runtime;
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  WindowThread& window_thread;
  RestartRequest& restart;
  commands::HubHandOver& hub_hand_over;
  NotchWindows& notch_windows;
  surfaces::WindowMoves& window_moves;
  voice::VoiceDevices& voice_devices;
  voice::VoiceAudio& voice_audio;

  // The hub's focus asked for again after its reveal; stopped before the shell goes.
  HubReveal hub_reveal{clock, log};
  // The hub's frame, saved once a burst of its moves and resizes has settled; ended before the
  // shell goes.
  std::optional<harness::HubFrameSaves> hub_frame_saves{std::in_place, clock, log, [this] { save_hub_frame(); }};
  // For every move, resize, state change and frame change of the hub, on the window thread: the
  // frame it has then is noted, and a save follows once they settle.
  void record_hub_frame();
  void save_hub_frame();

  // Where the user's state is kept for the next start and brought back from the last one, and the
  // chats the last run made and never used, which go after the restore (the restore calls
  // remove_empty_chats_at_start) and at quit. The talk key's mutes save to it.
  commands::EmptyChatRuns empty_chats;
  StartRestoreNeeds restore_needs{empty_chats, voice_devices, voice_audio};
  commands::LastStateRestore last_state;
  // Every mute is kept in the last state, the talk key's as the command's.
  struct LastStateMutes final : voice::MuteSaver {
    commands::LastStateRestore& last_state;
    explicit LastStateMutes(commands::LastStateRestore& restore) : last_state(restore) {}
    void mute_saved(bool muted) override { last_state.save_last_state_muted(muted); }
  } last_state_mutes{last_state};
  // The application handle the windows' operations and the commands reach.
  App app{shell, runtime, window_thread, log, clock, restart, hub_hand_over, notch_windows, window_moves, last_state,
          hub_reveal};
};

}  // namespace lumo::app::detail
