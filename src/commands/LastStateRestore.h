// Bringing back, once after each start, the state the user left: the project, its chat, the hub,
// the microphone's mute and silent mode, and a request that waited in the Review window.
#pragma once

#include "base/Clock.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "records/WindowPlacement.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// The record to apply: the saved folder while it is an existing directory (else no folder, no chat,
// the voice off); the saved chat while it is listed and not hidden, else the newest chat that is
// neither hidden nor imported (the later one of equal times), else none.
records::LastState pick_chat_to_restore(const records::LastState& saved,
                                        const std::function<bool(std::string_view folder)>& folder_exists,
                                        const std::vector<records::Session>& chats);

// What the restore applies through the live voice, the Review window and the chats' clean-up, and
// whether the application is quitting.
class RestoreNeeds {
 public:
  virtual ~RestoreNeeds() = default;
  // The application has decided to quit: from then on nothing is saved any more (the windows
  // closing and the voice stopping during a quit must not overwrite what the user left).
  virtual bool quitting() { return false; }
  virtual void set_mic_muted(bool /*muted*/) {}
  // Applied as the command "gemini_set_silent" applies it.
  virtual void set_silent(CommandContext& /*context*/, bool /*silent*/) {}
  // Puts a request saved in the Review window at most seven days ago back into it, marked restored.
  virtual void restore_pending_review(CommandContext& /*context*/) {}
  // Starts the removal of the empty chats left from the last run, with the restore's context.
  virtual void remove_empty_chats_at_start(CommandContext& /*context*/) {}
};
// Restores nothing through them and never quits; the app's own brings back the Review window's
// saved request.
class NoRestoreNeeds final : public RestoreNeeds {};
// Restores nothing, and is quitting already: nothing is ever saved.
class QuittingRestoreNeeds final : public RestoreNeeds {
 public:
  bool quitting() override { return true; }
};

class LastStateRestore {
 public:
  // `started` is when the process started, `at_login` whether the system started it at login.
  // `needs` and `data` must outlive the restore.
  LastStateRestore(RestoreNeeds& needs, std::optional<base::MonoTime> started, bool at_login,
                   const platform::DataFolder& data)
      : m_needs(needs), m_started(started), m_at_login(at_login), m_data(data) {}

  // The state brought back, once per process: a later call (a reloaded page), or any call before
  // onboarding has finished, brings back nothing. A hub the user already opened or closed in this
  // run (before the page that asks had loaded) is left as the user has it.
  std::optional<records::Restore> restore_last_state(CommandContext& context);

  // The ten saves that keep "last_state" as the user leaves it, one per kind of action, each on
  // the caller's thread. Each writes only when it changes the record, and none writes while
  // quitting. The record is read, changed and written under the settings file's lock, so saves
  // on other threads, and writers of other settings, keep their change.
  // The hub window was shown.
  void save_last_state_hub_open();
  // The hub window was destroyed.
  void save_last_state_hub_closed();
  // The live voice was started, or stopped by the user.
  void save_last_state_voice_on();
  void save_last_state_voice_off();
  // The microphone's mute state was set.
  void save_last_state_muted(bool muted);
  // The voice's spoken replies were turned off, or on again.
  void save_last_state_silent(bool silent);
  // A project became the active one: the saved chat stays only when the folder is the same.
  void save_last_state_folder(std::string_view folder);
  // A chat became the active one: its project folder and its id.
  void save_last_state_chat(const records::Session& chat);
  // The active chat was hidden and its workspace has no other chat: no chat, the folder stays.
  void save_last_state_clear_chat();
  // The project was taken off the list: when the record names it, no folder and no chat.
  void save_last_state_forget_folder(std::string_view folder);

 private:
  void save(const std::function<void(records::LastState&)>& change);

  RestoreNeeds& m_needs;
  std::optional<base::MonoTime> m_started;
  bool m_at_login;
  const platform::DataFolder& m_data;
  std::atomic<bool> m_done = false;
  // The hub was shown or closed in this run.
  std::atomic<bool> m_hub_set_this_run = false;
};

// `last_state_restore`: the restored state, or null.
void add_last_state_commands(CommandRegistry& registry);

}  // namespace lumo::commands
