/*
 * Builds callbacks that a turn runs when it starts and ends, so a sent request is recorded, logged
 * and titled under the chat id known only then. They capture the runner by reference, so it must
 * outlive them, while folder and text are kept as copies. The context watch wraps hooks already in
 * the options, so it must be applied after those are set.
 */
#include "turn/SentRequestHooks.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/VoiceLog.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/EventSink.h"
#include "turn/ChatRelay.h"
#include "turn/SessionEvents.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::turn {

std::optional<std::string> request_slash_command(std::string_view text) {
  text = base::trim(text);
  if (!text.starts_with('/')) return std::nullopt;
  text.remove_prefix(1);
  // For "/clear now" the slash is gone and `end` is 5, giving "clear". Without whitespace `end` is
  // npos and the whole rest is the name; "/ now" gives 0, an empty name, and so no command.
  const std::size_t end = text.find_first_of(" \t\r\n");
  std::string_view name = text.substr(0, end);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::function<void(std::string_view sid)> append_entry_and_title(const TurnRunner& runner, std::string folder,
                                                                 std::optional<nlohmann::ordered_json> entry) {
  return [&runner, folder = std::move(folder), entry = std::move(entry)](std::string_view sid) {
    const TurnServices& services = runner.services();
    if (entry) services.events.record_request(folder, sid, *entry);
    services.follow_ups.schedule_title(folder, sid);
  };
}

inline constexpr std::string_view kVoiceLogEvent = "lumo://voice-log";

std::string spoken_request_target(const platform::DataFolder& data, std::string_view folder,
                                  const std::optional<records::Session>& chat) {
  const std::string project = std::filesystem::path(folder).filename().string();
  // The title is trimmed first, so one of blanks only also falls back to "New session".
  const std::string_view title = chat ? base::trim(chat->title) : std::string_view();
  return fmt::format("{} › {} › {}", project, chat_workspace_label(data, folder, chat),
                     title.empty() ? std::string_view("New session") : title);
}

StartHook log_spoken_request(const TurnRunner& runner, std::string folder, std::string request) {
  return [&runner, folder = std::move(folder), request = std::move(request)](std::string_view sid) {
    const TurnServices& services = runner.services();
    nlohmann::ordered_json user = nlohmann::ordered_json::object();
    user["kind"] = "user";
    user["text"] = request;
    // The returned time identifies the written entry; without it there is nothing to link to, yet
    // the voice log line is still attempted.
    const std::optional<std::uint64_t> at = store::append_transcript_line_ts(services.data, folder, sid, std::move(user));
    const std::optional<records::Session> chat = store::load_session(services.data, folder, sid);
    std::optional<nlohmann::ordered_json> link;
    if (at) {
      link = nlohmann::ordered_json::object();
      (*link)["folder"] = folder;
      (*link)["sid"] = std::string(sid);
      (*link)["at"] = *at;
    }
    auto entry = platform::append_voice_log(services.data, "request", request,
                                            spoken_request_target(services.data, folder, chat), link);
    // Windows hear only of a line the voice log returned.
    if (entry) services.events.windows().broadcast(kVoiceLogEvent, base::compact_json(*entry));
  };
}

StartHook run_start_hooks(std::vector<StartHook> hooks) {
  return [hooks = std::move(hooks)](std::string_view sid) mutable {
    // Moving the hooks into a local destroys them, and what they captured, when this call returns.
    // A second call finds an empty list and does nothing.
    std::vector<StartHook> taken = std::move(hooks);
    for (StartHook& hook : taken)
      if (hook) hook(sid);
  };
}

void watch_context_clear(const TurnRunner& runner, std::string folder, TurnOptions& options) {
  // Both hooks share this slot, which lives as long as either of them.
  auto snapshot = std::make_shared<AgentSessionSnapshot>();
  // The earlier hook is moved into the capture before the assignment replaces it, so it is kept
  // and runs after the id was read.
  options.on_started = [&runner, folder, snapshot, inner = std::move(options.on_started)](std::string_view sid) {
    const auto chat = store::load_session(runner.services().data, folder, sid);
    {
      std::lock_guard guard(snapshot->mutex);
      snapshot->taken = true;
      // A chat that can't be loaded counts as having no id, here and in the end hook.
      snapshot->id = chat ? chat->harness_session_id : std::nullopt;
    }
    if (inner) inner(sid);
  };
  options.on_finished = [&runner, folder, snapshot, inner = std::move(options.on_finished)](
                            std::string_view sid, const TurnEndNote& note) {
    const TurnServices& services = runner.services();
    const auto chat = store::load_session(services.data, folder, sid);
    std::optional<std::string> before;
    {
      std::lock_guard guard(snapshot->mutex);
      before = snapshot->id;  // an empty slot counts as no id
    }
    const std::optional<std::string> now = chat ? chat->harness_session_id : std::nullopt;
    // Compares optionals: "a" to "b", none to "a" and "a" to none each leave a note, while "a" to
    // "a" and none to none leave nothing.
    if (before != now) {
      nlohmann::ordered_json cleared = nlohmann::ordered_json::object();
      cleared["kind"] = "cleared";
      cleared["text"] = kContextClearedText;
      services.events.record(folder, sid, std::move(cleared));
      // The known context size is passed on with the refreshed figures, or 0 when the chat has
      // none.
      const std::uint64_t size = chat && chat->context ? chat->context->size : 0;
      services.sink_neighbours.context_used(folder, sid, 0, size, std::nullopt);
    }
    // Runs last, so the earlier end hook finds the cleared note already handled.
    if (inner) inner(sid, note);
  };
}

}  // namespace lumo::turn
