#include "commands/LastStateRestore.h"

#include "backend/AnalyticsQueue.h"
#include "base/Ids.h"
#include "base/Log.h"
#include "base/LogFailure.h"
#include "commands/AppWindows.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/Settings.h"
#include "records/WorkingAgent.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "store/ChatStore.h"
#include "turn/ChatOperations.h"
#include "turn/WatchState.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace lumo::commands {

records::LastState pick_chat_to_restore(const records::LastState& saved,
                                        const std::function<bool(std::string_view folder)>& folder_exists,
                                        const std::vector<records::Session>& chats) {
  if (!saved.folder || !folder_exists(*saved.folder))
    return records::LastState{std::nullopt, std::nullopt, saved.hub_open, false, saved.muted, saved.silent};
  records::LastState picked = saved;
  picked.sid.reset();
  if (saved.sid)
    for (const records::Session& chat : chats)
      if (chat.id == *saved.sid && !chat.hidden) {
        picked.sid = chat.id;
        return picked;
      }
  const records::Session* newest = nullptr;
  for (const records::Session& chat : chats)
    if (!chat.hidden && !chat.imported && (!newest || chat.updated >= newest->updated)) newest = &chat;
  if (newest) picked.sid = newest->id;
  return picked;
}

std::optional<records::Restore> LastStateRestore::restore_last_state(CommandContext& context) {
  if (m_done.exchange(true)) return std::nullopt;
  const bool onboarded = platform::read_settings(context.data).onboarded;
  std::uint64_t ready_ms = 0;
  if (m_started)
    ready_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.mono_now() - *m_started).count());
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["app_ready_ms"] = ready_ms;
  props["onboarded"] = onboarded;
  context.backend.analytics.track_event("app_ready", props);
  if (!onboarded) return std::nullopt;

  const records::LastState saved = platform::read_settings(context.data).last_state;
  std::vector<records::Session> chats;
  if (saved.folder) chats = store::list_sessions(context.data, *saved.folder);
  records::LastState state = pick_chat_to_restore(
      saved,
      [](std::string_view folder) {
        std::error_code error;
        return std::filesystem::is_directory(folder, error);
      },
      chats);
  if (m_at_login) {
    state.hub_open = false;
    state.muted = true;
  }
  m_needs.set_mic_muted(state.muted);
  m_needs.set_silent(context, state.silent);

  if (state.folder) {
    context.turn.watch.activate_project_folder(*state.folder);
    if (state.sid && base::is_valid_chat_id(*state.sid))
      if (auto chat = store::load_session(context.data, *state.folder, *state.sid))
        turn::activate_chat(context.turn, *state.folder, *chat);
  }
  if (state.hub_open && !m_hub_set_this_run) {
    AppWindows& windows = context.app.windows;
    auto shown = windows.on_window_thread("open_aux_window",
                                          [&windows] { return windows.show_aux_window("hub", false); });
    if (!shown) context.log.line("[lumo] open the Hub: " + shown.error().message());
  }
  m_needs.restore_pending_review(context);
  const records::Restore restored = records::restore_from(state);
  context.log.line(records::reopened_log_line(restored));
  m_needs.remove_empty_chats_at_start(context);
  return restored;
}

void LastStateRestore::save(const std::function<void(records::LastState&)>& change) {
  if (m_needs.quitting()) return;
  // Most saves change nothing (a hub shown again, a microphone muted again): they end here,
  // without taking the settings file's lock.
  const records::LastState current = platform::read_settings(m_data).last_state;
  records::LastState changed = current;
  change(changed);
  if (changed == current) return;
  const std::optional<std::filesystem::path> path = m_data.config_file_path();
  if (!path) return;
  // The change is made again on the record as it is under the lock, so two saves at once both
  // keep theirs. A failed write leaves the earlier record; the next change writes it whole.
  base::log_failure(m_data.log(), "saving the last state",
                    platform::update_json_file(
                        *path, platform::JsonShape::Object,
                        [&change](nlohmann::ordered_json& config) -> Result<void> {
                          const records::LastState locked = records::read_last_state(config);
                          records::LastState next = locked;
                          change(next);
                          if (next != locked) config["last_state"] = records::write_last_state(next);
                          return {};
                        },
                        m_data.clock(), m_data.log()));
}

void LastStateRestore::save_last_state_hub_open() {
  m_hub_set_this_run = true;
  save([](records::LastState& state) { state.hub_open = true; });
}

void LastStateRestore::save_last_state_hub_closed() {
  m_hub_set_this_run = true;
  save([](records::LastState& state) { state.hub_open = false; });
}

void LastStateRestore::save_last_state_voice_on() {
  save([](records::LastState& state) { state.voice_on = true; });
}

void LastStateRestore::save_last_state_voice_off() {
  save([](records::LastState& state) { state.voice_on = false; });
}

void LastStateRestore::save_last_state_muted(bool muted) {
  save([muted](records::LastState& state) { state.muted = muted; });
}

void LastStateRestore::save_last_state_silent(bool silent) {
  save([silent](records::LastState& state) { state.silent = silent; });
}

void LastStateRestore::save_last_state_folder(std::string_view folder) {
  save([folder](records::LastState& state) {
    if (state.folder != folder) state.sid.reset();
    state.folder = std::string(folder);
  });
}

void LastStateRestore::save_last_state_chat(const records::Session& chat) {
  save([&chat](records::LastState& state) {
    state.folder = chat.folder;
    state.sid = chat.id;
  });
}

void LastStateRestore::save_last_state_clear_chat() {
  save([](records::LastState& state) { state.sid.reset(); });
}

void LastStateRestore::save_last_state_forget_folder(std::string_view folder) {
  save([folder](records::LastState& state) {
    if (state.folder != folder) return;
    state.folder.reset();
    state.sid.reset();
  });
}

void add_last_state_commands(CommandRegistry& registry) {
  registry.add_blocking(
      "last_state_restore", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
        return BlockingJob([&context]() -> Result<JsonText> {
          return JsonText{records::restored_state_json(context.app.last_state.restore_last_state(context))};
        });
      });
}

}  // namespace lumo::commands
